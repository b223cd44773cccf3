#include "app/options/ToolkitOptions.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {
// The toolkit's options with a value (in the next argument or after "=")...
constexpr std::array<std::string_view, 16> kWithValue = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowtitle",
    "qwindowicon", "session", "style", "stylesheet", "geometry", "title", "icon", "display", "name", "qmljsdebugger"};
// ...and without; the toolkit takes each with one dash or two.
constexpr std::array<std::string_view, 6> kFlags = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};

bool In(const auto& names, std::string_view name) { return std::find(names.begin(), names.end(), name) != names.end(); }
}  // namespace

std::optional<std::string> FirstNonToolkitArgument(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    if (name.size() < 2 || name[0] != '-') return args[i];
    name.remove_prefix(name.size() > 2 && name[1] == '-' ? 2 : 1);
    const size_t equals = name.find('=');
    const bool valueAttached = equals != std::string_view::npos;
    if (valueAttached) name = name.substr(0, equals);
    if (In(kWithValue, name)) {
      if (!valueAttached) ++i;  // its value is the next argument
      continue;
    }
    if (!valueAttached && In(kFlags, name)) continue;
    return args[i];
  }
  return std::nullopt;
}

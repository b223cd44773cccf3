/*
 * Pulls the info id out of an answer request's decoded Filename value.
 */
#include "sim/AnswerQuery.h"

#include "sim/QueryText.h"

std::string AnswerInfoId(std::string_view query) {
  const std::string fileName = QueryValue(ParseQuery(query), "Filename");
  static constexpr std::string_view kFolder = "\\_Infos_\\";
  const size_t at = fileName.find(kFolder);
  if (at == std::string::npos) return {};
  const size_t begin = at + kFolder.size();
  const size_t end = fileName.find('\\', begin);
  // Example: Skyvane\Script\_Infos_\42\Answers.ini yields 42; an id with no backslash after it
  // yields empty.
  if (end == std::string::npos) return {};
  return fileName.substr(begin, end - begin);
}

// Responses framed as the clients read them: a status line, headers, a Content-Length that
// matches the body, the blank line and the body. Connections are kept alive.
#pragma once
#include <string>
#include <string_view>
#include <vector>

std::string BuildHttpResponse(int status, std::string_view reason, std::string_view contentType,
                              std::string_view body, const std::vector<std::string>& extraHeaders = {});

// 200 with a plain-text body.
std::string PlainTextResponse(std::string_view body);
// 200 with an HTML body.
std::string HtmlResponse(std::string_view body, const std::vector<std::string>& extraHeaders = {});
// A status other than 200 with a plain-text body saying why.
std::string PlainStatusResponse(int status, std::string_view reason, std::string_view body);
// 400 for a request the server cannot read.
std::string BadRequestResponse();

/*
 * Builds complete response text: status line, fixed Server and Content-Type headers, the caller's
 * extra headers, a Content-Length counted from the body and keep-alive; the other functions fix
 * status and type.
 */
#include "sim/HttpResponseText.h"

std::string BuildHttpResponse(int status, std::string_view reason, std::string_view contentType,
                              std::string_view body, const std::vector<std::string>& extraHeaders) {
  std::string out;
  // Room for the head plus the body so appending rarely reallocates; a long header list may still
  // grow it.
  out.reserve(160 + body.size());
  out += "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += reason;
  out += "\r\nServer: vanehub-sim\r\nContent-Type: ";
  out += contentType;
  out += "\r\n";
  for (const std::string& header : extraHeaders) {
    out += header;
    out += "\r\n";
  }
  out += "Content-Length: ";
  out += std::to_string(body.size());
  out += "\r\nConnection: Keep-Alive\r\n\r\n";
  out += body;
  return out;
}

std::string PlainTextResponse(std::string_view body) { return BuildHttpResponse(200, "OK", "text/plain", body); }

std::string PlainStatusResponse(int status, std::string_view reason, std::string_view body) {
  return BuildHttpResponse(status, reason, "text/plain", body);
}

std::string HtmlResponse(std::string_view body, const std::vector<std::string>& extraHeaders) {
  return BuildHttpResponse(200, "OK", "text/html", body, extraHeaders);
}

std::string BadRequestResponse() { return BuildHttpResponse(400, "Bad Request", "text/plain", "Bad Request"); }

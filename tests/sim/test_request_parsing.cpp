// Reading requests as the clients write them: the request line with its raw target, the
// headers the server uses, the query encoding, the ten registration values, the answer's
// info id and which page a path asks for.
#include <gtest/gtest.h>

#include "driver/UrlEncode.h"
#include "sim/AnswerQuery.h"
#include "sim/HttpRequestHead.h"
#include "sim/QueryText.h"
#include "sim/Registration.h"
#include "sim/RequestKind.h"

namespace {

TEST(RequestHead, ReadsTheClientsRequestText) {
  // The client's own method case "Get" and its doubled "Accept:" value are taken as they come.
  const HttpRequestHead head = ParseRequestHead(
      "Get /ClientRegister?VER=3.8.6.0&UID=jdoe1 HTTP/1.1\r\nAccept: Accept: */*\r\n"
      "User-Agent: Brannock Vanelink\r\nHost: 127.0.0.1:800\r\nConnection: Keep-Alive\r\n"
      "Cache-Control: no-cache\r\nCookie: FILTERSESSIONID=F; INFOSESSIONID=I\r\n\r\n");
  ASSERT_TRUE(head.valid);
  EXPECT_EQ(head.method, "Get");
  // Path and query are the target's parts before and after '?'; with no Content-Length field the
  // length is 0.
  EXPECT_EQ(head.path, "/ClientRegister");
  EXPECT_EQ(head.query, "VER=3.8.6.0&UID=jdoe1");
  EXPECT_EQ(head.cookie, "FILTERSESSIONID=F; INFOSESSIONID=I");
  EXPECT_EQ(head.contentLength, 0);
}

TEST(RequestHead, TargetsWithBlanksOrNothingAndOddHeaders) {
  // The login link goes out exactly as typed, blanks and all; a client whose record is
  // gone sends an empty target.
  HttpRequestHead head = ParseRequestHead("Get for example: /LoginLink?CID=1&POWLANG=7 HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(head.valid);
  EXPECT_EQ(head.target, "for example: /LoginLink?CID=1&POWLANG=7");
  EXPECT_EQ(head.path, "for example: /LoginLink");

  // Two blanks with nothing between give an empty target that is still valid.
  head = ParseRequestHead("Get  HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(head.valid);
  EXPECT_EQ(head.target, "");

  // Header names match in any case, the value is trimmed, and the first Cookie field wins over the
  // second.
  head = ParseRequestHead("GET /x HTTP/1.0\r\ncOOKIE:   a=b  \r\ncontent-LENGTH: 12\r\ncookie: second\r\n\r\n");
  EXPECT_EQ(head.cookie, "a=b");
  EXPECT_EQ(head.contentLength, 12);
  // A length with trailing letters or a sign reads as 0.
  EXPECT_EQ(ParseRequestHead("GET /x HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n").contentLength, 0);
  EXPECT_EQ(ParseRequestHead("GET /x HTTP/1.1\r\nContent-Length: -5\r\n\r\n").contentLength, 0);
}

TEST(RequestHead, LinesThatAreNoRequestLine) {
  // Refused: no request line at all, a missing target or version, a version that is not HTTP, an
  // empty method, or binary bytes.
  for (const char* text : {"", "\r\n\r\n", "GET\r\n\r\n", "GET /x\r\n\r\n", "GET /x FTP/1\r\n\r\n",
                           " /x HTTP/1.1\r\n\r\n", "\x16\x03\x01 garbage\r\n\r\n"})
    EXPECT_FALSE(ParseRequestHead(text).valid) << text;
}

TEST(QueryText, DecodesPlusAndPercentAndKeepsBrokenEscapes) {
  // Plus becomes a blank and escapes decode in either hex case; an escape cut short or with
  // non-hex digits stays as written, and %00 yields a NUL byte.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"j+doe7", "j doe7"}, {"%25", "%"},   {"%e4%E4", "\xE4\xE4"}, {"%2", "%2"},
      {"%zz", "%zz"},       {"100%", "100%"}, {"a%2Bb", "a+b"},     {"%00x", std::string("\0x", 2)},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(UrlDecode(in), out) << in;
}

TEST(QueryText, SplitsPairsAndLooksNamesUpWithoutCase) {
  // The empty pair between "&&" is skipped, leaving five pairs; "flag" has no '=' and so an empty
  // value.
  const TQueryValues values = ParseQuery("a=1&&B=x%3Dy&flag&a=2&empty=");
  ASSERT_EQ(values.size(), 5u);
  // Names match without case and the first of a repeated name counts, so "A" finds a=1, not a=2.
  EXPECT_EQ(QueryValue(values, "A"), "1");
  // Values are decoded: %3D gives '='.
  EXPECT_EQ(QueryValue(values, "b"), "x=y");
  EXPECT_EQ(QueryValue(values, "flag"), "");
  EXPECT_EQ(QueryValue(values, "missing"), "");
}

TEST(Registration, TheTenValuesComeBackAsTheClientEncodedThem) {
  // Values the clients hold, encoded with the clients' own encoder.
  const std::string uid = "j doe&7%";
  const std::string guid = "{0A1B2C3D-0000-1111-2222-333344445555}";
  const std::string ids = "0,\"12=12.12.2026 09:05:07\"";
  const std::string oli = "a,\"b c\"";
  const std::string query = "VER=3.8.6.0&UID=" + UrlEncode(uid) + "&CID=" + UrlEncode("PC-1") + "&GUID=" +
                            UrlEncode(guid) + "&Domain=" + UrlEncode("CORP") + "&OLI=" + UrlEncode(oli) +
                            "&CV=&CH=&AC=" + UrlEncode(oli + ",c") + "&ID=" + UrlEncode(ids);
  const Registration r = ParseRegistration(query);
  EXPECT_EQ(r.version, "3.8.6.0");
  EXPECT_EQ(r.userId, uid);
  EXPECT_EQ(r.computer, "PC-1");
  EXPECT_EQ(r.guid, guid);
  EXPECT_EQ(r.domain, "CORP");
  EXPECT_EQ(r.offline, oli);
  EXPECT_EQ(r.cv, "");
  EXPECT_EQ(r.ch, "");
  EXPECT_EQ(r.channels, oli + ",c");
  EXPECT_EQ(r.acks, ids);
}

TEST(AnswerQuery, TheInfoIdComesFromTheFileName) {
  const std::string file = UrlEncode("Skyvane\\Script\\_Infos_\\42\\Answers.ini");
  // The id is the directory between "_Infos_\" and "\Answers.ini" in the decoded Filename; without
  // a Filename, without that directory or without the Answers.ini name the id is empty.
  EXPECT_EQ(AnswerInfoId("Filename=" + file + "&Section=S&S_Date=x"), "42");
  EXPECT_EQ(AnswerInfoId("Section=S"), "");
  EXPECT_EQ(AnswerInfoId("Filename=" + UrlEncode("Answers.ini")), "");
  EXPECT_EQ(AnswerInfoId("Filename=" + UrlEncode("Skyvane\\Script\\_Infos_\\42")), "");
}

TEST(RequestKind, PathsLeadToTheirPages) {
  // ClientRegister matches in any case but not with extra letters; "/Login" and "/LoginX" both
  // count as the form, and "/Config" alone is a plain page.
  const std::vector<std::pair<std::string, RequestKind>> cases = {
      {"/ClientRegister", RequestKind::Register},
      {"/clientregister", RequestKind::Register},
      {"/ClientRegisterX", RequestKind::Page},
      {"/saveanswerinifile", RequestKind::Answer},
      {"/LoginLink", RequestKind::LoginLink},
      {"for example: /LoginLink", RequestKind::LoginLink},
      {"/Login", RequestKind::LoginForm},
      {"/LoginX", RequestKind::LoginForm},
      {"/Configkzmrdtqoabc/", RequestKind::ConfigScript},
      {"/Config/abc/main.html", RequestKind::ConfigPage},
      {"/Config", RequestKind::Page},
      {"", RequestKind::Page},
      {"/favicon.ico", RequestKind::Page},
  };
  // The second argument is the login link path; the link typed with text before it still counts as
  // the link.
  for (const auto& [path, kind] : cases)
    EXPECT_EQ(ClassifyRequest(path, "/LoginLink"), kind) << path;
}

TEST(RequestKind, APostIsForThePublishEndpointWhateverItsPath) {
  struct Case {
    std::string method, path;
    RequestKind kind;
  };
  const Case cases[] = {
      {"POST", "/publish", RequestKind::Publish},
      {"Post", "/ClientRegister", RequestKind::Publish},  // answered 404, not registered
      {"post", "/elsewhere", RequestKind::Publish},
      {"Get", "/publish", RequestKind::Page},  // publishing takes a POST
      {"GET", "/ClientRegister", RequestKind::Register},
      {"POSTS", "/publish", RequestKind::Page},
      {"PUT", "/publish", RequestKind::Page},
  };
  // With a method given, POST in any case means publish whatever the path; other methods, and
  // "POSTS", fall back to the path.
  for (const Case& c : cases) EXPECT_EQ(ClassifyRequest(c.method, c.path, "/LoginLink"), c.kind) << c.method << ' ' << c.path;
}

}  // namespace

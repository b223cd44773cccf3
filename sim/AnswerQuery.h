// The answer requests (/saveanswerinifile?Filename=...&Section=...&...): which info they
// answer. The file name is Skyvane\Script\_Infos_\<id>\Answers.ini.
#pragma once
#include <string>
#include <string_view>

// The info id named by the decoded Filename value of the query; empty when there is none.
std::string AnswerInfoId(std::string_view query);

// Engine failures told to a person: what could not be done, the cause in a few lower-case
// words and the error number in brackets ("cannot create a socket: too many open files
// (10024)"). The engine's own message ("Error code is 0. Error subcode is 10024. Details are
// WSASocket") stays what the window's caption shows; the console and the simulated server
// print these.
#pragma once
#include <cstdint>
#include <string>

class EDnException;

// The cause of error in words, without the number: "too many open files".
std::string ErrorWords(uint32_t error);

// "<cause in words> (<number>)".
std::string ErrorWithNumber(uint32_t error);

// One line for an engine exception: its failed call in words and the cause with its number;
// a plain message (no error number) as it is.
std::string EngineFailureInWords(const EDnException& failure);

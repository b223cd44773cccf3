/*
 * Sends a requestor's error messages through DnLogQuietly, with its Logger and LogLevel.
 */
#include "engine/DnTcpAbstractRequestor.h"

void TDnTcpAbstractRequestor::LogError(const std::string& Msg) { DnLogQuietly(Logger.get(), LogLevel, Msg); }

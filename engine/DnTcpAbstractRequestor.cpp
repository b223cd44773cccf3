#include "engine/DnTcpAbstractRequestor.h"

void TDnTcpAbstractRequestor::LogError(const std::string& Msg) {
  TDnAbstractLogger* logger = Logger.get();
  if (!logger) return;
  try {
    logger->LogMsg(LogLevel, Msg);
  } catch (...) {
  }
}

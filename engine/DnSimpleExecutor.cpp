#include "engine/DnSimpleExecutor.h"

bool TDnSimpleExecutor::TurnOn() {
  context_.store(nullptr, std::memory_order_release);
  if (OnCreateContext) context_.store(OnCreateContext(nullptr), std::memory_order_release);
  return true;
}

bool TDnSimpleExecutor::TurnOff() {
  TDnThreadContext* context = context_.load(std::memory_order_acquire);
  if (OnDestroyContext) OnDestroyContext(context);
  context_.store(nullptr, std::memory_order_release);
  return false;
}

bool TDnSimpleExecutor::PostEvent(IDnIOResponse* Item) {
  TDnPtr<IDnIOResponse> item(Item);  // keeps the item alive for the whole call
  if (!item) return true;
  try {
    item->CallHandler(Context());
  } catch (const std::exception& e) {
    // Deliberately unprotected: an inactive logger's "Object is not active." reaches the
    // poster, which is how the timer thread learns of it.
    if (TDnAbstractLogger* logger = Logger.get()) logger->LogMsg(LogLevel, e.what());
  }
  return true;
}

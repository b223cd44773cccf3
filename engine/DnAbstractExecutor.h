// What every component posts work items to.
#pragma once
#include <functional>

#include "engine/DnAbstractLogger.h"
#include "engine/DnComponent.h"
#include "engine/DnInterfaces.h"
#include "engine/DnRtl.h"

using TDnCreateContext = std::function<TDnThreadContext*(TDnThread* Thread)>;
using TDnDestroyContext = std::function<void(TDnThreadContext* Context)>;

class TDnAbstractExecutor : public TDnComponent {
public:
  explicit TDnAbstractExecutor(TDnComponent* owner = nullptr) : TDnComponent(owner) {}

  // True when the item was accepted and will run; False when refused (it is then released
  // unrun). May be called from any thread.
  virtual bool PostEvent(IDnIOResponse* Item) = 0;

  TDnCreateContext OnCreateContext;
  TDnDestroyContext OnDestroyContext;
  TDnComponentRef<TDnAbstractLogger> Logger{this};
  TDnLogLevel LogLevel = llMandatory;
};

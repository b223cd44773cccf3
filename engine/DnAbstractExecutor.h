// What every component posts work items to.
#pragma once
#include <cstddef>
#include <functional>
#include <vector>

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
  // Several items at once, in their order, each accepted or refused by the rules of
  // PostEvent; a caller that has gathered several (the completion thread) pays for one
  // hand-over instead of one per item. Empties Items; answers how many were accepted.
  virtual size_t PostEvents(std::vector<TDnPtr<IDnIOResponse>>& Items) {
    size_t accepted = 0;
    for (TDnPtr<IDnIOResponse>& item : Items)
      if (PostEvent(item.get())) ++accepted;
    Items.clear();
    return accepted;
  }
  // The same for work of a connection being opened (its connect, its first exchange): an
  // executor may run it ahead of the work already queued, so that new connections are not
  // starved by thousands of busy ones. One without a separate lane just queues it.
  virtual bool PostFirstEvent(IDnIOResponse* Item) { return PostEvent(Item); }
  virtual size_t PostFirstEvents(std::vector<TDnPtr<IDnIOResponse>>& Items) { return PostEvents(Items); }

  TDnCreateContext OnCreateContext;
  TDnDestroyContext OnDestroyContext;
  TDnComponentRef<TDnAbstractLogger> Logger{this};
  TDnLogLevel LogLevel = llMandatory;
};

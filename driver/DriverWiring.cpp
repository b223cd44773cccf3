// The driver's engine components: their property table, which component uses which, and
// which handler each engine event goes to.

#include "driver/LoadDriver.h"

#include <mutex>

#include "driver/ClientLock.h"

TLoadDriver::TLoadDriver(IDriverSettingsSource& settings, TDriverHooks hooks)
    : settings_(settings), hooks_(std::move(hooks)) {
  WireComponents();
}

TLoadDriver::~TLoadDriver() {
  try {
    StopEngine();
  } catch (...) {
    // Nothing can be shown any more; the components switch themselves off below.
  }
  TClientList records;
  TInfoList infos;
  {
    std::unique_lock<TClientLock> write(state_.ClientLock);
    records.swap(state_.ClientList);
    infos.swap(state_.InfoList);
  }
}

void TLoadDriver::WireComponents() {
  WinSockMgr.SetName("WinSockMgr");

  Logger.SetName("Logger");
  Logger.SetMinLevel(llMandatory);
  Logger.SetShowProcessId(false);
  Logger.SetProcessIdWidth(5);
  Logger.SetShowThreadId(false);
  Logger.SetThreadIdWidth(5);
  Logger.SetShowDateTime(false);
  Logger.SetDateTimeFormat("ss.nn.hh mm.dd.yyyy");
  // OnLogMessage stays unassigned: the driver's log lines go nowhere.

  ThreadExecutor.SetName("ThreadExecutor");
  ThreadExecutor.SetMinThread(16);
  ThreadExecutor.SetMaxThread(16);
  ThreadExecutor.SetMaxQueueSize(2147483647);
  ThreadExecutor.SetPreCreateThreads(true);
  ThreadExecutor.SetSyncContextCreating(true);
  ThreadExecutor.SetRefuseOverload(false);
  // The workers keep normal priority. One step lower lets a server on the same machine write
  // a burst faster (fan-out), but it delays every handler during a ramp-up by about a third;
  // arrivals are stamped on the completion path either way (bench/README.md, "Fan-out").
  ThreadExecutor.Logger.Set(&Logger);
  ThreadExecutor.LogLevel = llMandatory;

  TcpReactor.SetName("TcpReactor");
  TcpReactor.Executor.Set(&ThreadExecutor);
  TcpReactor.Logger.Set(&Logger);
  TcpReactor.LogLevel = llMandatory;
  TcpReactor.OnTimeOut = [this](TDnThreadContext* c, IDnChannel* ch) { TcpReactorTimeOut(c, ch); };

  TcpListener.SetName("TcpListener");
  TcpListener.Port = 4532;
  TcpListener.SetAddress("0.0.0.0");
  TcpListener.UseNagle = true;
  TcpListener.BackLog = 2147483647;
  TcpListener.KeepAlive = false;
  TcpListener.Reactor.Set(&TcpReactor);
  TcpListener.Executor.Set(&ThreadExecutor);
  TcpListener.Logger.Set(&Logger);
  TcpListener.OnIncoming = [this](TDnThreadContext* c, IDnChannel* ch) { TcpListenerIncoming(c, ch); };

  for (TDnTcpAbstractRequestor* r : {static_cast<TDnTcpAbstractRequestor*>(&TcpConnecter),
                                     static_cast<TDnTcpAbstractRequestor*>(&HttpRequestor),
                                     static_cast<TDnTcpAbstractRequestor*>(&TcpRequestor)}) {
    r->Reactor.Set(&TcpReactor);
    r->Executor.Set(&ThreadExecutor);
    r->Logger.Set(&Logger);
  }
  TcpConnecter.SetName("TcpConnecter");
  TcpConnecter.OnConnect = [this](TDnThreadContext* c, IDnChannel* ch, void* k, const std::string& ip, uint16_t p) {
    TcpConnecterConnect(c, ch, k, ip, p);
  };
  TcpConnecter.OnError = [this](TDnThreadContext* c, IDnChannel* ch, void* k, uint32_t e) {
    TcpConnecterError(c, ch, k, e);
  };

  HttpRequestor.SetName("HttpRequestor");
  HttpRequestor.OnHttpHeader = [this](TDnThreadContext* c, IDnChannel* ch, void* k, const std::string& r, bool eom) {
    HttpRequestorHttpHeader(c, ch, k, r, eom);
  };
  HttpRequestor.OnTcpError = [this](TDnThreadContext* c, IDnChannel* ch, void* k, uint32_t e) {
    TcpRequestorError(c, ch, k, e);
  };
  HttpRequestor.OnTcpClientClose = [this](TDnThreadContext* c, IDnChannel* ch, void* k) {
    TcpRequestorClientClose(c, ch, k);
  };

  TcpRequestor.SetName("TcpRequestor");
  TcpRequestor.OnWrite = [this](TDnThreadContext* c, IDnChannel* ch, void* k, const char* b, uint32_t n) {
    TcpRequestorWrite(c, ch, k, b, n);
  };
  TcpRequestor.OnClose = [this](TDnThreadContext* c, IDnChannel* ch, void* k) { TcpRequestorClose(c, ch, k); };
  TcpRequestor.OnError = [this](TDnThreadContext* c, IDnChannel* ch, void* k, uint32_t e) {
    TcpRequestorError(c, ch, k, e);
  };
  TcpRequestor.OnClientClose = [this](TDnThreadContext* c, IDnChannel* ch, void* k) {
    TcpRequestorClientClose(c, ch, k);
  };
  TcpRequestor.OnCloseError = [this](TDnThreadContext* c, IDnChannel* ch, void* k, uint32_t e) {
    TcpRequestorCloseError(c, ch, k, e);
  };
}

bool TLoadDriver::AllComponentsInactive() const {
  return !WinSockMgr.Active() && !Logger.Active() && !ThreadExecutor.PoolActive() && !TcpReactor.Active() &&
         !TcpListener.Active() && !TcpConnecter.Active() && !TcpRequestor.Active() && !HttpRequestor.Active();
}

// Writes strings to channels and closes them, and turns the requests' handler calls into
// events on executor threads.
#pragma once
#include <functional>
#include <string>

#include "engine/DnTcpAbstractRequestor.h"

using TDnTcpRead = std::function<void(TDnThreadContext* Context, IDnChannel* Channel, void* Key, const char* Buf,
                                      uint32_t BufSize)>;
using TDnTcpWrite = TDnTcpRead;
using TDnTcpError = std::function<void(TDnThreadContext* Context, IDnChannel* Channel, void* Key, uint32_t ErrorCode)>;
using TDnTcpClose = std::function<void(TDnThreadContext* Context, IDnChannel* Channel, void* Key)>;
using TDnTcpClientClose = TDnTcpClose;
using TDnTcpLine = std::function<void(TDnThreadContext* Context, IDnChannel* Channel, void* Key,
                                      const std::string& ReceivedLine, bool EolFound)>;

// Acts as its own write, close, read and line handler, so the requests it issues report back to
// it; each Do method forwards to one of the hooks below.
class TDnTcpRequestor : public TDnTcpAbstractRequestor,
                        public IDnTcpLineHandler,
                        public IDnTcpCloseHandler,
                        public IDnTcpWriteHandler,
                        public IDnTcpReadHandler {
public:
  explicit TDnTcpRequestor(TDnComponent* owner = nullptr) : TDnTcpAbstractRequestor(owner) {}
  ~TDnTcpRequestor() override = default;

  // Queue a write or a close on the channel; results come as events. Any thread.
  void WriteString(IDnChannel* Channel, void* Key, std::string Buf);
  // Brutal skips the drain; a graceful close half-closes and throws away what the peer still
  // sends, within the close request's byte and time bounds, before the socket is closed.
  void Close(IDnChannel* Channel, void* Key, bool Brutal);

  TDnTcpRead OnRead;
  TDnTcpWrite OnWrite;
  // Shared by failed reads, line reads and writes; ErrorCode is the error the request recorded.
  TDnTcpError OnError;
  // Only for a failed graceful close; a drain cut short by its deadline is reported through
  // OnClose instead.
  TDnTcpError OnCloseError;
  TDnTcpClose OnClose;
  // The peer closed while a read or line read was pending, as opposed to OnClose, which ends a
  // close asked for through Close.
  TDnTcpClientClose OnClientClose;
  // EolFound is false when the read completed without its terminator, for instance because the
  // text outgrew its size or byte budget.
  TDnTcpLine OnLineRead;

  void DoLine(TDnThreadContext* Context, IDnChannel* Channel, void* Key, const std::string& ReceivedLine,
              bool EolFound) override;
  void DoLineError(TDnThreadContext* Context, IDnChannel* Channel, void* Key, uint32_t ErrorCode) override;
  void DoLineClose(TDnThreadContext* Context, IDnChannel* Channel, void* Key) override;
  void DoClose(TDnThreadContext* Context, IDnChannel* Channel, void* Key) override;
  void DoCloseError(TDnThreadContext* Context, IDnChannel* Channel, void* Key, uint32_t ErrorCode) override;
  void DoWrite(TDnThreadContext* Context, IDnChannel* Channel, void* Key, const uint8_t* Buf,
               uint32_t BufSize) override;
  void DoWriteError(TDnThreadContext* Context, IDnChannel* Channel, void* Key, uint32_t ErrorCode) override;
  void DoRead(TDnThreadContext* Context, IDnChannel* Channel, void* Key, const uint8_t* Buf,
              uint32_t BufSize) override;
  void DoReadError(TDnThreadContext* Context, IDnChannel* Channel, void* Key, uint32_t ErrorCode) override;
  void DoReadClose(TDnThreadContext* Context, IDnChannel* Channel, void* Key) override;

private:
  // Both hold the channel for the event; they merge the error and peer-close reports of the three
  // handler kinds into one hook each.
  void RaiseError(TDnThreadContext* Context, IDnChannel* Channel, void* Key, uint32_t ErrorCode);
  void RaiseClientClose(TDnThreadContext* Context, IDnChannel* Channel, void* Key);
};

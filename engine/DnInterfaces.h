// The interfaces through which channels, requests, work items and handlers meet. Method
// order follows the engine's slot order; implementers fill these slots.
#pragma once
#include <cstdint>
#include <string>

#include "engine/DnObject.h"

class TDnThread;
class TDnThreadContext;
class TDnTcpChannel;
struct IDnIORequest;

// An object the application stores on a channel; the channel deletes it when destroyed.
class TDnCustomData {
public:
  virtual ~TDnCustomData() = default;
};

// The application's view of a connection.
struct IDnChannel : public virtual IInterface {
  virtual uint16_t RemotePort() = 0;                  // peer port, host order
  virtual std::string RemoteAddr() = 0;               // peer address: dotted IPv4, IPv6 without brackets
  virtual std::string RemoteHost() = 0;               // reverse lookup of the peer; empty on failure
  virtual void SetCustomData(TDnCustomData* value) = 0;  // owned by the channel from now on
  virtual TDnCustomData* GetCustomData() = 0;
  virtual void RunRequest(IDnIORequest* request) = 0;  // queues or starts a request
  virtual bool IsClosed() = 0;                         // socket closed
  virtual bool IsClosing() = 0;                        // a close request is pending
  virtual void SetNoDelay(bool value) = 0;             // TCP_NODELAY
  // The engine's own channel behind this interface, or none (another implementation): asked
  // on every completion, where a cross-cast through the interfaces cost more than the rest of
  // the look-up.
  virtual TDnTcpChannel* TcpChannelObject() { return nullptr; }
};

// A request as the channel drives it.
struct IDnIORequest : public virtual IInterface {
  virtual void Execute() = 0;          // issue the I/O
  virtual void ReExecute() = 0;        // issue the next part of a partial transfer
  virtual bool IsComplete() = 0;       // after a completion: finished or failed
  virtual bool CompletesAtOnce() = 0;  // finished whatever was transferred
  virtual uint8_t RequestType() = 0;   // kRequestRead ... kRequestBrutalClose (DnTcpRequest.h)
};

// A work item as an executor runs it.
struct IDnIOResponse : public virtual IInterface {
  virtual TDnPtr<IInterface> GetChannel() = 0;                 // the channel concerned, or none
  virtual void CallHandler(TDnThreadContext* context) = 0;     // runs on a worker thread
};

// From an interface back to the object that implements it.
struct IDnObjectRef : public virtual IInterface {
  virtual TDnObject* GetObjectRef() = 0;
};

// One optional worker that all work of a channel should run on (never bound here).
struct IDnChannelAffinity : public virtual IInterface {
  virtual bool IsBound() = 0;
  virtual void Bind(TDnThread* thread) = 0;
  virtual void Unbind() = 0;
  virtual TDnThread* BoundThread() = 0;
};

struct IDnTcpReadHandler : public virtual IInterface {
  virtual void DoRead(TDnThreadContext* Context, IDnChannel* Channel, void* Key, const uint8_t* Buf,
                      uint32_t BufSize) = 0;
  virtual void DoReadError(TDnThreadContext* Context, IDnChannel* Channel, void* Key, uint32_t ErrorCode) = 0;
  virtual void DoReadClose(TDnThreadContext* Context, IDnChannel* Channel, void* Key) = 0;
};

struct IDnTcpCloseHandler : public virtual IInterface {
  virtual void DoClose(TDnThreadContext* Context, IDnChannel* Channel, void* Key) = 0;
  virtual void DoCloseError(TDnThreadContext* Context, IDnChannel* Channel, void* Key, uint32_t ErrorCode) = 0;
};

struct IDnTcpLineHandler : public virtual IInterface {
  virtual void DoLine(TDnThreadContext* Context, IDnChannel* Channel, void* Key, const std::string& ReceivedLine,
                      bool EolFound) = 0;
  virtual void DoLineError(TDnThreadContext* Context, IDnChannel* Channel, void* Key, uint32_t ErrorCode) = 0;
  virtual void DoLineClose(TDnThreadContext* Context, IDnChannel* Channel, void* Key) = 0;
};

struct IDnTcpWriteHandler : public virtual IInterface {
  virtual void DoWrite(TDnThreadContext* Context, IDnChannel* Channel, void* Key, const uint8_t* Buf,
                       uint32_t BufSize) = 0;
  virtual void DoWriteError(TDnThreadContext* Context, IDnChannel* Channel, void* Key, uint32_t ErrorCode) = 0;
};

struct IDnTcpConnectHandler : public virtual IInterface {
  virtual void DoConnect(TDnThreadContext* Context, IDnChannel* Channel, void* Key, const std::string& IP,
                         uint16_t Port) = 0;
  virtual void DoConnectError(TDnThreadContext* Context, IDnChannel* Channel, void* Key, uint32_t ErrorCode) = 0;
};

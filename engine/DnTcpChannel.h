// One TCP connection: its socket, the peer address, the application's per-connection
// object, the bytes received ahead of any request, and the request queues that keep at most
// one read and one write in flight, in order.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "engine/DnInterfaces.h"
#include "engine/DnRequestQueue.h"
#include "engine/DnRtl.h"
#include "platform/Sockets.h"

class TDnTcpReactor;
class TDnTlsSession;
struct IDnTimerObserver;

class TDnTcpChannel : public TDnObject, public IDnChannel, public IDnObjectRef, public IDnChannelAffinity {
public:
  // Outbound channel to an address text (IPv4 or IPv6, never a name; one that does not parse
  // leaves the IPv4 address 255.255.255.255, as the classic parser's failure value did): makes
  // a new socket of the address's family unless one is given; raises "WSASocket" on failure.
  TDnTcpChannel(TDnTcpReactor* reactor, const std::string& address, uint16_t port,
                platform::SocketHandle socket = platform::kInvalidSocket);
  // Outbound channel to an address and port already read.
  TDnTcpChannel(TDnTcpReactor* reactor, const platform::SocketAddress& address,
                platform::SocketHandle socket = platform::kInvalidSocket);
  // Accepted channel: takes the socket and the peer's address.
  TDnTcpChannel(TDnTcpReactor* reactor, platform::SocketHandle socket, const platform::SocketAddress& address);
  ~TDnTcpChannel() override;

  // The channel object behind an interface of it; none for anything else.
  static TDnTcpChannel* FromInterface(IInterface* channel);
  static TDnTcpChannel* FromInterface(IDnChannel* channel) { return channel ? channel->TcpChannelObject() : nullptr; }
  TDnTcpChannel* TcpChannelObject() override { return this; }

  // IDnChannel
  uint16_t RemotePort() override;
  std::string RemoteAddr() override;
  std::string RemoteHost() override;
  void SetCustomData(TDnCustomData* value) override { customData_.store(value, std::memory_order_release); }
  TDnCustomData* GetCustomData() override { return customData_.load(std::memory_order_acquire); }
  void RunRequest(IDnIORequest* request) override;
  // A graceful close that would wait in the close slot behind queued reads or writes. Most such
  // closes never start (every idle client of a long poll parks one behind the reply it
  // awaits), so the channel keeps only their handler and key and makes the close request when
  // it is started, with the same rules as a parked one: IsClosing reports it, a brutal close
  // takes it over, and an exclusive request finishing with both queues empty starts it. True
  // when the close was kept, or ignored as a second graceful close is; false when it would be
  // started at once, for the caller to make and run the request itself.
  bool DeferGracefulClose(IDnTcpCloseHandler* handler, void* key);
  bool IsClosed() override { return Socket() == platform::kInvalidSocket; }
  bool IsClosing() override;
  void SetNoDelay(bool value) override;

  // IDnObjectRef
  TDnObject* GetObjectRef() override { return this; }

  // IDnChannelAffinity (never bound in this system)
  bool IsBound() override { return boundThread_ != nullptr; }
  void Bind(TDnThread* thread) override { boundThread_ = thread; }
  void Unbind() override { boundThread_ = nullptr; }
  TDnThread* BoundThread() override { return boundThread_; }

  // Read-ahead: written by the read in flight, read by its handler afterwards; not locked.
  size_t ReadAheadLength() const { return readAhead_.size(); }
  bool HasReadAhead() const { return !readAhead_.empty(); }
  size_t TakeReadAhead(uint8_t* dest, size_t count);
  std::string TakeReadAhead(size_t count);
  void PushFrontReadAhead(const uint8_t* data, size_t count);
  // The same for bytes in a string of their own, taken over whole when the read-ahead is
  // empty (a reply's body, as its head's read leaves it).
  void PushFrontReadAhead(std::string&& data);
  size_t AppendReadAhead(const uint8_t* data, size_t count);
  const std::string& ReadAhead() const { return readAhead_; }

  // The text delivered by the last line or header read that completed.
  const std::string& LastLine() const { return lastLine_; }
  void SetLastLine(std::string value) { lastLine_ = std::move(value); }
  // Hands that text over and leaves the channel without it, so a connection waiting for its
  // next reply holds no copy of the previous one.
  std::string TakeLastLine() { return std::exchange(lastLine_, std::string()); }
  // When the latest receive of a line or header read brought bytes (platform::MonotonicMicros,
  // 0 before any), stamped on the completion path as the receive completed: the text the last
  // read delivered had arrived by then, read-ahead included. Its handler may run much later,
  // behind other work on the workers; an arrival is timed from here, not from then. Written
  // by the read in flight, read by its handler afterwards, like the read-ahead.
  uint64_t LastReceiveMicros() const { return lastReceive_; }
  void NoteReceive(uint64_t micros) { lastReceive_ = micros; }

  // Marks the socket invalid, stops the time-out and, when close is set, closes the socket.
  void CloseSocket(bool close);
  // Cancels the armed time-out, if any: OnTimeOut is not raised for it, and the next request
  // issued while TimeOut is set arms a new one.
  void StopTimeOut();
  // Arms a time-out of timeOut tacts from now, replacing (and cancelling) any armed one:
  // OnTimeOut is raised unless a completion arrives for the channel in between, the channel
  // is closed or the time-out is stopped. Completions re-arm it while TimeOut is set. Does
  // nothing on a closed channel or while the reactor is off.
  void ArmTimeOut(uint32_t timeOut);
  // Called for every dispatched request, before its handler runs: by the completion thread,
  // or by a worker at its item's end for a request that finished as it was started (see
  // TDnTcpRequest::FinishedAtOnce); the queue lock orders the calls of different threads. Starts
  // the requests whose turn has come; one whose start raises leaves its queue, the next gets
  // its turn, and the first such exception is raised at the end.
  void RequestFinished(IDnIORequest* request);
  // Forgets every queued and held request. Only for a channel whose operations will never
  // complete (the reactor was switched off): a queued request holds its channel, so the
  // queue would otherwise keep both alive for good.
  void DropRequests();
  // One more completion handled for this channel.
  void CountActivity();
  // Until its first read has completed the channel is being opened: the reactor hands its
  // completions to the executor's first lane. Ends the opening when the request is a read;
  // answers whether the channel was still opening.
  bool OpeningUntil(uint8_t finishedRequestType);

  // The connection's TLS session; none on a plain connection, where this one test is all
  // TLS costs. Attached before the connect (or, accepted, before the first request) and
  // kept until the channel goes; used only under the queue lock.
  TDnTlsSession* Tls() const { return tls_.get(); }
  void AttachTls(std::unique_ptr<TDnTlsSession> session);
  // The lock that orders this channel's requests; the TLS steps of its reads take it too,
  // so the session sees one caller at a time and records leave in queue order.
  TDnMutex& QueueLock() { return queueLock_; }
  // With QueueLock held: sends ciphertext the session produced outside any write (an answer
  // to the peer's key update) as a write of its own, behind the queued ones.
  void SendSessionBytes(std::string bytes);
  // The peer said close_notify: reads after the plaintext before it find the stream ended.
  bool TlsPeerClosed() const { return tlsPeerClosed_; }
  void SetTlsPeerClosed() { tlsPeerClosed_ = true; }
  // The first read has completed (the channel is no longer being opened).
  bool Opened() const { return opened_.load(std::memory_order_relaxed); }

  platform::SocketHandle Socket() const { return socket_.load(std::memory_order_acquire); }
  TDnTcpReactor* Reactor() const { return reactor_; }
  const platform::SocketAddress& RemoteAddress() const { return remoteAddress_; }

  // Time-out state (dormant unless an application gives the channel a TimeOut).
  uint32_t TimeOut() const { return timeOut_.load(std::memory_order_acquire); }
  void SetTimeOut(uint32_t tacts) { timeOut_.store(tacts, std::memory_order_release); }
  uint32_t ActivityCount();
  void ResetActivityCount();
  std::atomic<bool> TimedOut{false};
  std::atomic<bool> TimeOutStopped{false};
  std::atomic<bool> TimerArmed{false};
  // The deadline of a graceful close's drain passed and closed the socket.
  std::atomic<bool> DrainExpired{false};

private:
  void InitCommon();
  static void IssueLocked(IDnIORequest* request);
  // With QueueLock held: queues or slots the request by its kind and starts it when its turn
  // has come (RunRequest's rules).
  void Place(IDnIORequest* request, const TDnPtr<IDnIORequest>& hold);
  // With QueueLock held: takes the request out of whichever queue or slot holds it.
  void Unqueue(IDnIORequest* request);

  // Ordered by size, so that thousands of channels pay no padding.
  std::atomic<platform::SocketHandle> socket_{platform::kInvalidSocket};
  TDnTcpReactor* reactor_;
  TDnRequestQueue readQueue_;
  TDnRequestQueue writeQueue_;
  TDnPtr<IDnIORequest> closeSlot_;
  // A deferred graceful close (DeferGracefulClose): set only while closeSlot_ is empty.
  TDnPtr<IDnTcpCloseHandler> deferredCloseHandler_;
  void* deferredCloseKey_ = nullptr;
  TDnPtr<IDnIORequest> exclusiveSlot_;
  TDnThread* boundThread_ = nullptr;
  std::string readAhead_;
  std::atomic<TDnCustomData*> customData_{nullptr};
  TDnPtr<IDnTimerObserver> timeOutObserver_;
  std::string lastLine_;
  uint64_t lastReceive_ = 0;
  std::unique_ptr<TDnTlsSession> tls_;
  platform::SocketAddress remoteAddress_;
  TDnMutex queueLock_;
  TDnMutex timeOutLock_;
  uint32_t activityCount_ = 0;
  std::atomic<uint32_t> timeOut_{0};
  bool closeIssued_ = false;  // the close in closeSlot_ has been started
  std::atomic<bool> opened_{false};
  bool tlsPeerClosed_ = false;  // under queueLock_
};

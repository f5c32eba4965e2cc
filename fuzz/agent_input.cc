// Feeds arbitrary bytes, cut into arbitrary reads, to the agent's input
// side: the input queue, frame parsing and dispatch to a handler that does
// what the agent does with each message (minus the side effects outside
// the process). A malformed frame must end in the runtime's error, never a
// crash; whatever parses must write back to the identical frame.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

#include "agent/Connection.h"
#include "agent/Helper.h"
#include "agent/Message.h"
#include "agent/RingBuffer.h"

namespace fuzzagent {

// Splits notifications, records requests, answers kind-3 messages with a
// reply, as the handler may.
class Handler : public Brevak::Helper {
  CXX_DECLARE_CLASS(Handler, Brevak::Helper);

 public:
  void Run() override {}
  void Stop() override { ++stops; }
  CXX::Buffer* CopyUserName() override { return CXX::MallocBuffer::WithBytes("fuzz", 4); }
  void ShowNotification(CXX::Buffer* title, CXX::Buffer* message) override {
    if (title->Size() == 0) __builtin_trap();
    shown += title->Size() + (message ? message->Size() : 0);
  }
  size_t shown = 0;
  int stops = 0;
};

// A connection without a socket: writes vanish, reads give nothing.
class Connection : public Brevak::Connection {
  CXX_DECLARE_CLASS(Connection, Brevak::Connection);

 public:
  ssize_t Read(void*, size_t) override { return 0; }
  ssize_t Write(const void*, size_t n) override { return static_cast<ssize_t>(n); }
};

}  // namespace fuzzagent

CXX_DEFINE_CLASS(fuzzagent, Handler, Brevak::Helper);
CXX_DEFINE_CLASS(fuzzagent, Connection, Brevak::Connection);

namespace {

void RoundTrip(Brevak::RingBuffer* input) {
  // Parse a copy and write each message back: a plain frame must come out
  // byte for byte as it went in.
  size_t size = input->Size();
  std::string bytes(size, '\0');
  input->Peek(bytes.data(), size);
  auto copy = CXX::Ref<Brevak::RingBuffer>::Adopt(Brevak::RingBuffer::WithCapacity(16));
  copy->Append(bytes.data(), bytes.size());
  try {
    for (;;) {
      size_t before = copy->Size();
      auto m = CXX::Ref<Brevak::Message>::Adopt(Brevak::Message::Read(copy.get()));
      if (!m) break;
      size_t used = before - copy->Size();
      uint32_t kindWord;
      memcpy(&kindWord, bytes.data() + (size - before) + 8, 4);
      kindWord = __builtin_bswap32(kindWord);
      if (kindWord == 256 || kindWord == 257) continue;  // rewritten on purpose
      auto out = CXX::Ref<Brevak::RingBuffer>::Adopt(Brevak::RingBuffer::WithCapacity(0));
      m->WriteTo(out.get());
      std::string written(out->Size(), '\0');
      out->Peek(written.data(), written.size());
      if (written.size() != used || memcmp(written.data(), bytes.data() + (size - before), used) != 0)
        __builtin_trap();
    }
  } catch (const CXX::RuntimeError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto handler = CXX::Ref<fuzzagent::Handler>::Adopt(CXX::Create<fuzzagent::Handler>());
  auto connection = CXX::Ref<fuzzagent::Connection>::Adopt(CXX::Create<fuzzagent::Connection>(
      [&](fuzzagent::Connection* c) { c->InitWithHost("127.0.0.1", 25681, handler.get()); }));
  // The first byte picks the read sizes, as the socket may cut them.
  size_t step = size ? (data[0] % 64) + 1 : 1;
  size_t at = size ? 1 : 0;
  std::string all;
  while (at < size) {
    size_t n = size - at < step ? size - at : step;
    connection->InputQueue()->Append(data + at, n);
    all.append(reinterpret_cast<const char*>(data + at), n);
    at += n;
    try {
      for (;;) {
        auto m = CXX::Ref<Brevak::Message>::Adopt(Brevak::Message::Read(connection->InputQueue()));
        if (!m) break;
        connection->Dispatch(m.get());
      }
    } catch (const CXX::RuntimeError& e) {
      std::string what = e.what();
      if (what != "invalid message" && what != "message too big") __builtin_trap();
      break;
    }
  }
  auto whole = CXX::Ref<Brevak::RingBuffer>::Adopt(Brevak::RingBuffer::WithCapacity(4096));
  whole->Append(all.data(), all.size());
  RoundTrip(whole.get());
  connection->Shutdown();
  return 0;
}

// platform/midi: an input port's parse of received bytes and its delivery thread.
//
// Bytes are parsed on the thread that receives them, into whole messages that are queued to the
// delivery thread, which calls the listener. Each queued message carries the run (the count of
// starts) it was received in and is delivered only while that run lasts, so nothing received
// before a `stop` reaches the listener after it. An immediate listener is called by the parse
// itself, under the state lock: no thread hand-off, and `stop` waits for a call under way by
// taking that lock.
#include <algorithm>
#include <utility>

#include "platform/midi.h"

namespace platform::midi {

namespace {
constexpr std::uint32_t kShort = 0, kLong = 1;  // codes of queued messages
}

// The parse of received bytes into whole messages, queued through `push`. Its state lasts
// across `receive` calls, since a system exclusive message may come in pieces; a short message
// must come whole in one call.
class InputPort::Parse {
 public:
  explicit Parse(InputPort& port) : port_(port) {}

  void feed(std::span<const unsigned char> bytes, Time time) {
    time_ = time;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const unsigned char b = bytes[i];
      if (in_sysex_ && b < 0x80) {  // a run of data bytes joins the message in one step
        const auto from = bytes.begin() + i;
        const auto run = std::find_if(from, bytes.end(), [](unsigned char c) { return c >= 0x80; });
        add_sysex({from, run});
        i += run - from - 1;
      } else if (b >= 0xF8) {
        real_time(b);
      } else if (b < 0x80) {
        data(b);
      } else {
        status(b);
      }
    }
    drop_pending();
    if (stray_ != 0) trace("midi in: dropped %zu data bytes without a status byte\n", stray_);
    stray_ = 0;
  }

  // Bytes were lost before the next call's: the system exclusive message under way lacks some.
  void lost() {
    if (!in_sysex_) return;
    trace("midi in: dropped system exclusive of %zu bytes: a piece of it was lost\n", sysex_size_);
    drop_sysex();
  }

  void drop_sysex() {
    in_sysex_ = false;
    sysex_.clear();
    sysex_size_ = 0;
  }

 private:
  // A message of its own wherever it comes, inside others too.
  void real_time(unsigned char b) {
    if (short_length(b) != 0)
      emit_short(&b, 1);
    else
      trace("midi in: dropped undefined status byte 0x%02X\n", b);
  }

  // A data byte outside system exclusive: part of the short message under way, or stray.
  void data(unsigned char b) {
    if (pending_length_ == 0) {
      ++stray_;
      return;
    }
    pending_[pending_have_++] = b;
    if (pending_have_ == pending_length_) {
      emit_short(pending_, pending_length_);
      pending_length_ = 0;
    }
  }

  // A status byte below the real-time ones ends whatever was under way.
  void status(unsigned char b) {
    drop_pending();
    if (in_sysex_) {
      if (b == 0xF7) {
        end_sysex();
        return;
      }
      trace("midi in: dropped unfinished system exclusive of %zu bytes\n", sysex_size_);
      drop_sysex();
    }
    const unsigned length = short_length(b);
    if (b == 0xF0) {
      in_sysex_ = true;
      sysex_.assign(1, b);
      sysex_size_ = 1;
    } else if (length == 0) {
      trace("midi in: dropped status byte 0x%02X\n", b);
    } else if (length == 1) {
      emit_short(&b, 1);
    } else {
      pending_[0] = b;
      pending_length_ = length;
      pending_have_ = 1;
    }
  }

  void add_sysex(std::span<const unsigned char> run) {
    const std::size_t take = std::min(max_sysex - sysex_.size(), run.size());
    // Grown by doubling up to `max_sysex`, with room for the 0xF7: never the vector's own
    // doubling past it, whose large blocks the allocator maps and unmaps for each message.
    if (sysex_.size() + take > sysex_.capacity())
      sysex_.reserve(
          std::min(max_sysex, std::max(2 * sysex_.capacity(), sysex_.size() + take + 1)));
    sysex_.insert(sysex_.end(), run.begin(), run.begin() + take);
    sysex_size_ += run.size();
  }

  void end_sysex() {
    const unsigned char end = 0xF7;
    add_sysex({&end, 1});
    if (sysex_size_ > max_sysex)
      trace("midi in: system exclusive of %zu bytes cut to its first %zu\n", sysex_size_,
            max_sysex);
    sys::Message m;
    m.code = kLong;
    m.payload = std::make_unique<sys::Payload>(std::move(sysex_));
    m.time = time_;
    port_.push(std::move(m));
    drop_sysex();
  }

  void drop_pending() {
    if (pending_length_ != 0) trace("midi in: dropped incomplete message 0x%02X\n", pending_[0]);
    pending_length_ = 0;
  }

  void emit_short(const unsigned char* b, unsigned length) {
    std::uint32_t packed = 0;
    for (unsigned i = 0; i < length; ++i) packed |= std::uint32_t{b[i]} << (8 * i);
    sys::Message m;
    m.code = kShort;
    m.lparam = static_cast<std::intptr_t>(packed | (std::uint32_t{length} << 24));
    m.time = time_;
    port_.push(std::move(m));
  }

  InputPort& port_;
  bool in_sysex_ = false;
  std::vector<unsigned char> sysex_;  // the first `max_sysex` bytes of the one under way
  std::size_t sysex_size_ = 0;        // its bytes so far, those beyond `max_sysex` included
  unsigned char pending_[3];          // the short message under way
  unsigned pending_length_ = 0, pending_have_ = 0;
  std::size_t stray_ = 0;  // data bytes outside any message in this call
  Time time_ = no_time;    // when the bytes of this call arrived
};

InputPort::InputPort(Listener& listener, std::function<void()> close,
                     std::function<void()> connect)
    : listener_(listener),
      close_(std::move(close)),
      connect_(std::move(connect)),
      immediate_(listener.immediate()),
      parse_(std::make_unique<Parse>(*this)) {
  if (!immediate_) thread_ = sys::start_thread(&InputPort::deliver_loop, this);
}

InputPort::~InputPort() {
  stop();
  close_();
  queue_.close();
  if (thread_.joinable()) thread_.join();
}

void InputPort::start() {
  {
    std::lock_guard lk(state_m_);
    if (started_) return;
    started_ = true;
    ++run_;
  }
  if (connect_) std::exchange(connect_, nullptr)();
}

void InputPort::stop() {
  {
    std::lock_guard lk(state_m_);
    started_ = false;
    parse_->drop_sysex();
  }
  // Wait for a listener call under way; the delivery thread itself holds `call_m_` already.
  if (std::this_thread::get_id() != thread_.get_id()) {
    std::lock_guard call(call_m_);
  }
}

void InputPort::push(sys::Message m) {
  if (immediate_) return call_listener(m);
  m.wparam = static_cast<std::uintptr_t>(run_);
  queue_.post(std::move(m));
}

void InputPort::receive(std::span<const unsigned char> bytes, Time time) {
  std::lock_guard lk(state_m_);
  if (started_) parse_->feed(bytes, time);
}

void InputPort::lost() {
  std::lock_guard lk(state_m_);
  parse_->lost();
}

void InputPort::deliver_loop() {
  sys::Message m;
  while (queue_.get(m)) {
    std::lock_guard call(call_m_);
    {
      std::lock_guard lk(state_m_);
      if (!started_ || m.wparam != run_) continue;
    }
    call_listener(m);
  }
}

void InputPort::call_listener(sys::Message& m) {
  if (m.code == kLong) {
    listener_.long_message(std::move(m.payload->bytes), m.time);
  } else {
    const auto word = static_cast<std::uint32_t>(m.lparam);
    listener_.short_message(word & 0xFFFFFF, word >> 24, m.time);
  }
}

}  // namespace platform::midi

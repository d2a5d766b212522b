/*
 * Opens and drives the serial devices the HART link talks over: a real tty set to raw 8O1 with
 * parity marking, or a pseudo-terminal's controlling side. Both port kinds share ReadBytes, which
 * polls until a deadline and returns one read's worth, and WriteAll, which loops until every byte
 * is out. TtyPort passes what it reads through MarkDecoder, turning FF FF into FF and FF 00 X into
 * an error-flagged X. MarkEscape and MarkedError build that same stream for a peer that writes to
 * a pty, and OpenPty creates the pair whose slave path a host opens.
 */
#include "serial/port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace serial {
namespace {

std::string SystemReason() { return std::strerror(errno); }

speed_t Speed(int baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    // Only the six rates of the options' list map to termios speeds; any other value throws.
    default: throw PortError(fmt::format("baud {} is not supported", baud));
  }
}

// Reads what is there, waiting until `deadline` for the first byte.
std::vector<std::uint8_t> ReadBytes(int fd, TimePoint deadline, Clock& clock,
                                    const std::string& name) {
  std::vector<std::uint8_t> bytes;
  while (true) {
    // Adding 999 µs before truncating to milliseconds rounds up, so poll does not wake before the
    // deadline: 2.1 ms left becomes a 3 ms wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - clock.Now() + std::chrono::microseconds(999));
    pollfd p{fd, POLLIN, 0};
    // A deadline already passed clamps to 0, so poll checks once without waiting.
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw PortError(fmt::format("{}: cannot wait for input: {}", name, SystemReason()));
    }
    if (ready == 0) return bytes;  // deadline passed
    if ((p.revents & POLLIN) == 0) {
      // The other side of a pty closed: nothing will arrive. Wait out the
      // deadline as a silent line would.
      if ((p.revents & (POLLHUP | POLLERR)) != 0) {
        clock.SleepUntil(deadline);
        return bytes;
      }
      // Some other event without input: poll again with the time left recomputed.
      continue;
    }
    std::uint8_t buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // On the non-blocking fd, EAGAIN can follow POLLIN; the loop retries with the time left
      // recomputed.
      if (errno == EINTR || errno == EAGAIN) continue;
      if (errno == EIO) {  // a pty without its other side
        clock.SleepUntil(deadline);
        return bytes;
      }
      throw PortError(fmt::format("{}: cannot read: {}", name, SystemReason()));
    }
    // Returns one read of at most 512 bytes; anything still buffered is left for the next call.
    bytes.assign(buffer, buffer + n);
    return bytes;
  }
}

void WriteAll(int fd, std::span<const std::uint8_t> bytes, const std::string& name) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The fd is non-blocking, so a full output buffer gives EAGAIN: wait up to 100 ms for room,
      // then retry.
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      throw PortError(fmt::format("{}: cannot write: {}", name, SystemReason()));
    }
    // Partial writes move done forward; the loop ends only when every byte has been written.
    done += static_cast<std::size_t>(n);
  }
}

class TtyPort final : public Port {
 public:
  TtyPort(const std::string& path, int baud, Clock& clock) : path_(path), clock_(clock) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw PortError(fmt::format("cannot open {}: {}", path, SystemReason()));
    // Configure can throw after open succeeded, and a throwing constructor runs no destructor, so
    // the fd is closed here.
    try {
      Configure(baud);
    } catch (...) {
      ::close(fd_);
      throw;
    }
  }
  // Drops the exclusive flag and the flock before closing; on a pty TIOCEXCL was never set, and
  // the ioctl's result is ignored.
  ~TtyPort() override {
    ::ioctl(fd_, TIOCNXCL);
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }

  void Write(std::span<const std::uint8_t> bytes) override { WriteAll(fd_, bytes, path_); }

  std::vector<Character> Read(TimePoint deadline) override {
    std::vector<Character> out;
    // Loops because a read that ends inside an escape, such as a lone FF, yields no characters
    // yet; out stays empty only when ReadBytes returned nothing by the deadline.
    while (out.empty()) {
      const auto bytes = ReadBytes(fd_, deadline, clock_, path_);
      if (bytes.empty()) return out;
      decoder_.Feed(bytes, out);  // an escape's first bytes give nothing yet
    }
    return out;
  }

  bool SetRts(bool on) override {
    int bit = TIOCM_RTS;
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0) return true;
    // A port without modem lines answers ENOTTY or EINVAL, which is reported as false rather than
    // thrown.
    if (errno == ENOTTY || errno == EINVAL) return false;
    throw PortError(fmt::format("{}: cannot set RTS: {}", path_, SystemReason()));
  }

 private:
  void Configure(int baud) {
    // The lock is non-blocking, so a second opener fails at once with EWOULDBLOCK instead of
    // waiting.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      throw PortError(fmt::format("{} is in use by another program ({})", path_,
                                  errno == EWOULDBLOCK ? "locked" : SystemReason()));
    }
    termios t{};
    if (::tcgetattr(fd_, &t) != 0)
      throw PortError(fmt::format("{} is not a serial port: {}", path_, SystemReason()));
    ::cfmakeraw(&t);
    // Eight data bits, parity enabled and odd, the receiver on, and modem status lines ignored;
    // clearing CSTOPB gives one stop bit, and clearing CRTSCTS leaves RTS free for keying.
    t.c_cflag |= CS8 | CREAD | CLOCAL | PARENB | PARODD;
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | CRTSCTS);
    // INPCK checks parity and PARMRK marks a bad character as FF 00 X and doubles a real FF.
    // IGNPAR is cleared so bad characters are not dropped, ISTRIP so all 8 bits stay, and XON/XOFF
    // so those bytes pass as data.
    t.c_iflag |= INPCK | PARMRK;
    t.c_iflag &= ~static_cast<tcflag_t>(IGNPAR | ISTRIP | IXON | IXOFF);
    // VMIN and VTIME of 0 make read return at once with whatever is buffered; all waiting is done
    // by poll.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    const speed_t speed = Speed(baud);
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    if (::tcsetattr(fd_, TCSANOW, &t) != 0)
      throw PortError(fmt::format("{}: cannot set {} 8O1: {}", path_, baud, SystemReason()));
    // Reads the settings back to see what the driver kept: a pty drops PARENB, which selects the
    // branch below.
    termios set{};
    ::tcgetattr(fd_, &set);
    if ((set.c_cflag & PARENB) == 0) {
      // A pseudo-terminal: no parity to check; its peer marks errors itself
      // and must not find every FF doubled on the way. The flock alone
      // keeps it exclusive: a pty's exclusive flag would outlive a host
      // killed by a signal, for as long as the loop holds the other side.
      set.c_iflag &= ~static_cast<tcflag_t>(PARMRK);
      ::tcsetattr(fd_, TCSANOW, &set);
    } else if (::ioctl(fd_, TIOCEXCL) != 0) {
      throw PortError(fmt::format("{}: cannot open it exclusively: {}", path_, SystemReason()));
    }
    ::tcflush(fd_, TCIOFLUSH);
  }

  std::string path_;
  Clock& clock_;
  int fd_ = -1;
  MarkDecoder decoder_;
};

class RawFdPort final : public Port {
 public:
  RawFdPort(int fd, Clock& clock) : fd_(fd), clock_(clock) {}
  ~RawFdPort() override { ::close(fd_); }
  void Write(std::span<const std::uint8_t> bytes) override { WriteAll(fd_, bytes, "pty"); }
  std::vector<Character> Read(TimePoint deadline) override {
    std::vector<Character> out;
    // No decoding here: each byte becomes a character without an error flag, FF included.
    for (const std::uint8_t b : ReadBytes(fd_, deadline, clock_, "pty")) out.push_back({b, false});
    return out;
  }
  // There are no modem lines to key.
  bool SetRts(bool) override { return false; }

 private:
  int fd_;
  Clock& clock_;
};

}  // namespace

void MarkDecoder::Feed(std::span<const std::uint8_t> bytes, std::vector<Character>& out) {
  for (const std::uint8_t b : bytes) {
    // pending_ carries across calls, so an FF ending one read and 00 41 starting the next still
    // decode as one flagged 41. Example: FF 00 41 FF FF 42 gives 41 flagged, then FF and 42 clean.
    if (pending_ == 0) {
      if (b == 0xFF) pending_ = 1;
      else out.push_back({b, false});
    } else if (pending_ == 1) {
      if (b == 0xFF) {
        out.push_back({0xFF, false});
        pending_ = 0;
      } else if (b == 0x00) {
        pending_ = 2;
      } else {  // not a valid escape: keep both bytes as they came
        // For example FF 41 gives FF and 41, both unflagged.
        out.push_back({0xFF, false});
        out.push_back({b, false});
        pending_ = 0;
      }
    } else {
      out.push_back({b, true});
      pending_ = 0;
    }
  }
}

hart::Bytes MarkEscape(std::span<const std::uint8_t> bytes) {
  hart::Bytes out;
  // Reserves for up to half the bytes being FF; more than that only costs a reallocation.
  out.reserve(bytes.size() + bytes.size() / 2);
  for (const std::uint8_t b : bytes) {
    out.push_back(b);
    if (b == 0xFF) out.push_back(0xFF);
  }
  return out;
}

hart::Bytes MarkedError(std::uint8_t value) { return {0xFF, 0x00, value}; }

std::unique_ptr<Port> OpenTty(const std::string& path, int baud, Clock& clock) {
  return std::make_unique<TtyPort>(path, baud, clock);
}

PtyPair OpenPty() {
  PtyPair pair;
  // Non-blocking and close-on-exec like the tty; O_NOCTTY keeps it from becoming the controlling
  // terminal.
  pair.master_fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (pair.master_fd < 0) throw PortError(fmt::format("cannot open a pseudo-terminal: {}", SystemReason()));
  if (::grantpt(pair.master_fd) != 0 || ::unlockpt(pair.master_fd) != 0) {
    // errno is captured before close, which may change it.
    const std::string why = SystemReason();
    ::close(pair.master_fd);
    throw PortError(fmt::format("cannot unlock the pseudo-terminal: {}", why));
  }
  char name[128];
  // The reentrant form writes the name into the local buffer.
  if (::ptsname_r(pair.master_fd, name, sizeof name) != 0) {
    const std::string why = SystemReason();
    ::close(pair.master_fd);
    throw PortError(fmt::format("cannot name the pseudo-terminal: {}", why));
  }
  pair.slave_path = name;
  return pair;
}

std::unique_ptr<Port> FdPort(int fd, Clock& clock) { return std::make_unique<RawFdPort>(fd, clock); }

}  // namespace serial

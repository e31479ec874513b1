#pragma once
// Reads that fail for real, for the tests: while a ReadFaults lives, the
// reads of every file whose path ends with a given name go through it instead
// of straight to the system.
#include <cerrno>
#include <string>

namespace quorin::testing {

class ReadFaults {
 public:
  // From the (spared + 1)-th time such a file is read from its start on, its
  // bytes before offset arrive and the read that reaches offset fails with error.
  static ReadFaults failing(std::string name, long offset, int spared = 0, int error = EIO);
  // Every read of such a file is interrupted once (EINTR) before it goes through.
  static ReadFaults interrupting(std::string name);

  ReadFaults(ReadFaults&& other) noexcept;
  ReadFaults(const ReadFaults&) = delete;
  ReadFaults& operator=(const ReadFaults&) = delete;
  ~ReadFaults();  // reads go straight to the system again

  // How many reads failed (or were interrupted) so far.
  int faults() const;

 private:
  ReadFaults() = default;
  bool active_ = false;
};

}  // namespace quorin::testing

// Child processes for the tests that run a program (ovmctl, ovmsim, the
// crash and hostile-manager clients): one way to start, feed, read, stop
// and reap them. The arrays exec needs are built before fork, as the child
// of a threaded process may only exec.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace ovmtest {

struct Exec {
  std::vector<std::string> argv;
  std::vector<std::string> env;  // the child's whole environment
};

// This process's environment, without the variables whose names begin
// with dropPrefix (none when empty).
std::vector<std::string> InheritedEnvironment(const std::string& dropPrefix = "");

// argv and env as execve takes them; they point into the Exec.
struct ExecArrays {
  explicit ExecArrays(const Exec& exec);
  std::vector<char*> argv;
  std::vector<char*> envp;
};

struct Result {
  int status = -1;  // the exit status, minus the signal that ended it
  std::string out;
  std::string err;
  long peakKb = 0;  // the child's peak resident memory
  std::string all() const { return out + err; }
};

// The exit status of a waitpid status, or minus the signal that ended it.
int ExitStatus(int waitStatus);

// Runs exec with input on standard input and its output and error on
// pipes, until it exits; past deadlineSecs it is killed (a test failure).
// started, if given, gets the child's pid while it runs, on a thread of
// its own.
Result RunPiped(const Exec& exec, const std::string& input = "",
                const std::function<void(pid_t)>& started = nullptr, int deadlineSecs = 60);

// A child left running, its output and error on one pipe, read as the test
// asks. Killed and reaped when it goes, unless waited for.
class RunningChild {
 public:
  explicit RunningChild(const Exec& exec);
  ~RunningChild();
  RunningChild(RunningChild&& other) noexcept;
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;
  RunningChild& operator=(RunningChild&&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The next line of its output, without the line feed ("" at its end).
  std::string ReadLine();
  // Sends signal (0: none), reads its output to the end, reaps it: its
  // exit status, or minus the signal that ended it.
  int Wait(int signal = 0);
  // What it wrote after the lines read.
  const std::string& rest() const { return rest_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string rest_;
};

}  // namespace ovmtest

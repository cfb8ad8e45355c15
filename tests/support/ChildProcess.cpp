/*
 * Runs child programs over pipes and turns the way they end into one number. RunPiped does a whole
 * run in one call: fork, feed the input, collect both outputs until they close or the deadline
 * passes, then reap. RunningChild splits these steps, so a test can read lines between the start
 * and Wait; rest() stays empty until Wait has drained the pipe. Failed pipe and fork calls are
 * reported as gtest failures, not thrown.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace ovmtest {

std::vector<std::string> InheritedEnvironment(const std::string& dropPrefix) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // An entry is a whole "NAME=value" string, so the prefix counts only at position 0; a value
    // that contains it does not drop the variable.
    if (dropPrefix.empty() || std::string(*entry).rfind(dropPrefix, 0) != 0) env.push_back(*entry);
  }
  return env;
}

ExecArrays::ExecArrays(const Exec& exec) {
  for (const std::string& arg : exec.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  for (const std::string& var : exec.env) envp.push_back(const_cast<char*>(var.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
}

int ExitStatus(int waitStatus) {
  // exit(3) gives 3, an end by SIGKILL gives -9, and a status of neither kind gives -1.
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  return WIFSIGNALED(waitStatus) ? -WTERMSIG(waitStatus) : -1;
}

Result RunPiped(const Exec& exec, const std::string& input,
                const std::function<void(pid_t)>& started, int deadlineSecs) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the child from inheriting in[1]; holding that write end itself, it would
  // never see its input end.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  ExecArrays arrays(exec);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execve(arrays.argv[0], arrays.argv.data(), arrays.envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  // While the parent held the write ends too, its reads would never reach the end of the output.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  Result result;
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return result;
  }
  std::thread watcher;
  if (started) watcher = std::thread(started, pid);
  signal(SIGPIPE, SIG_IGN);  // a closed pipe is an error to read, not a signal
  // A child that ended without reading its input is judged by what it
  // printed and its status, not by the pipe it left.
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0 && errno != EPIPE) {
    ADD_FAILURE() << "write: " << std::strerror(errno);
  }
  close(in[1]);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadlineSecs);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() <= deadline) {
    // The one-second limit brings the loop back to the deadline test even when the child is
    // silent.
    if (poll(fds, 2, 1000) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  const bool late = open > 0;
  EXPECT_FALSE(late) << exec.argv[0] << " did not finish within " << deadlineSecs << " s";
  // The pid stays reserved until wait4 reaps the child, so joining first means the callback never
  // holds a reused pid.
  if (watcher.joinable()) watcher.join();
  if (late) kill(pid, SIGKILL);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) == pid) {
    result.status = ExitStatus(status);
    result.peakKb = usage.ru_maxrss;
  }
  return result;
}

RunningChild::RunningChild(const Exec& exec) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  ExecArrays arrays(exec);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    execve(arrays.argv[0], arrays.argv.data(), arrays.envp.data());
    _exit(127);
  }
  close(out[1]);
  out_ = out[0];
  if (pid_ < 0) ADD_FAILURE() << "fork failed";
}

RunningChild::RunningChild(RunningChild&& other) noexcept
    : pid_(other.pid_), out_(other.out_), rest_(std::move(other.rest_)) {
  // The emptied source neither kills the child nor closes the pipe when it is destroyed.
  other.pid_ = -1;
  other.out_ = -1;
}

RunningChild::~RunningChild() {
  if (pid_ > 0) Wait(SIGKILL);
  if (out_ >= 0) close(out_);
}

std::string RunningChild::ReadLine() {
  std::string line;
  char c;
  while (out_ >= 0 && read(out_, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

int RunningChild::Wait(int signal) {
  if (pid_ <= 0) return -1;
  if (signal != 0) kill(pid_, signal);
  char buffer[4096];
  // Drained before waitpid: a child blocked on a full pipe would never exit.
  for (ssize_t got; out_ >= 0 && (got = read(out_, buffer, sizeof buffer)) > 0;) {
    rest_.append(buffer, static_cast<size_t>(got));
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return ExitStatus(status);
}

}  // namespace ovmtest

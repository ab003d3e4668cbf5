// Drives insert_target, the program that receives inserted text: starts it, asks it one line at a time,
// and stops it by PID.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace quillnote::testing {

class TargetProcess {
 public:
  // Starts the program and waits until its window is on screen.
  TargetProcess(const std::filesystem::path& binary, const std::string& name);
  ~TargetProcess();
  TargetProcess(const TargetProcess&) = delete;
  TargetProcess& operator=(const TargetProcess&) = delete;

  pid_t pid() const { return pid_; }
  unsigned long xid() const { return xid_; }

  // Sends one command and answers its one line; throws when none comes within `limit`.
  std::string ask(const std::string& command, std::chrono::milliseconds limit = std::chrono::seconds(5));

  std::string text();                              // the text view's content
  void copy_text(const std::string& text);         // takes the clipboard with this text
  std::string clipboard_text_json();               // what the clipboard answers now: a JSON string or null

  // Kills the program and collects its exit status.
  void stop();
  // Kills it and leaves it a zombie until this object goes.
  void kill_without_reaping();

 private:
  std::string read_line(std::chrono::milliseconds limit);

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  bool reaped_ = false;
  unsigned long xid_ = 0;
  std::string buffer_;
};

std::string base64(const std::string& bytes);

}  // namespace quillnote::testing

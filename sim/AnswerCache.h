// The text of read answers, kept between the changes that would alter it:
// building and serializing a list of 30,000 VMs costs far more than sending
// it, and every client reading it would otherwise build its own copy. An
// answer is kept under its request's key (the target, the REST root its
// links name and the format) together with the inventory generation it was
// built at, and is found only while that generation is the current one.
// The gzip form is made once, the first time a client asks for it. Answers
// are shared, never copied, by the responses that send them. Thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ovmsim {

class KeptAnswer {
 public:
  KeptAnswer(int status, std::string contentType, std::string text);
  int status() const { return status_; }
  const std::string& contentType() const { return contentType_; }
  const std::string& text() const { return text_; }
  // The text gzip-compressed, made at the first call.
  const std::string& Gzipped() const;

 private:
  const int status_;
  const std::string contentType_;
  const std::string text_;
  mutable std::once_flag gzipOnce_;
  mutable std::string gzipped_;
};

class AnswerCache {
 public:
  // The answer kept under key at this generation, or null.
  std::shared_ptr<const KeptAnswer> Find(const std::string& key, uint64_t generation);
  // Keeps an answer built at generation; answers of an older one are
  // dropped, and the oldest ones while more than the bounds are held.
  void Keep(const std::string& key, uint64_t generation, std::shared_ptr<const KeptAnswer> answer);

 private:
  void DropAll();

  std::mutex mutex_;
  uint64_t generation_ = 0;
  std::unordered_map<std::string, std::shared_ptr<const KeptAnswer>> answers_;
  std::deque<std::string> order_;  // keys, oldest first
  size_t bytes_ = 0;
};

}  // namespace ovmsim

/*
 * Keeps finished answers for one inventory generation at a time and compresses each at most once,
 * on demand. Find serves only the generation held, and the first Keep for a newer one empties the
 * cache. Eviction follows insertion order, which lookups do not change.
 */
#include "AnswerCache.h"

#include <zlib.h>

#include <utility>

namespace ovmsim {
namespace {

// Enough for every list of a 30,000-VM site in both formats; a walk of
// single objects only churns through the count.
constexpr size_t kMaxAnswers = 1024;
// Counts the plain texts only, not the keys or gzip forms.
constexpr size_t kMaxBytes = size_t{1} << 30;

std::string Gzip(const std::string& text) {
  z_stream stream{};
  // 15 window bits + 16: a gzip header and trailer around the deflate data.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return std::string();
  }
  // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can complete
  // the stream.
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  // Empty means failure, since even an empty text compresses to a header and trailer.
  return result == Z_STREAM_END ? out : std::string();
}

}  // namespace

KeptAnswer::KeptAnswer(int status, std::string contentType, std::string text)
    : status_(status), contentType_(std::move(contentType)), text_(std::move(text)) {}

const std::string& KeptAnswer::Gzipped() const {
  // Callers arriving together wait for the one compression, which runs without the cache's mutex.
  std::call_once(gzipOnce_, [this] { gzipped_ = Gzip(text_); });
  return gzipped_;
}

std::shared_ptr<const KeptAnswer> AnswerCache::Find(const std::string& key, uint64_t generation) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (generation != generation_) {
    return nullptr;
  }
  const auto found = answers_.find(key);
  return found == answers_.end() ? nullptr : found->second;
}

void AnswerCache::Keep(const std::string& key, uint64_t generation,
                       std::shared_ptr<const KeptAnswer> answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (generation < generation_) {
    return;  // built from documents that changed since
  }
  if (generation > generation_) {
    DropAll();
    generation_ = generation;
  }
  // A key already present must not enter order_ twice, or eviction would look up an entry that is
  // gone.
  if (answer->text().size() > kMaxBytes || answers_.count(key) != 0) {
    return;
  }
  bytes_ += answer->text().size();
  answers_.emplace(key, std::move(answer));
  order_.push_back(key);
  // The new answer is last in order_ and fits the bounds alone, so the loop stops before reaching
  // it.
  while (answers_.size() > kMaxAnswers || bytes_ > kMaxBytes) {
    const auto oldest = answers_.find(order_.front());
    bytes_ -= oldest->second->text().size();
    // Drops only the cache's reference; a response still sending the answer keeps it alive.
    answers_.erase(oldest);
    order_.pop_front();
  }
}

// The caller holds mutex_ and sets the new generation itself.
void AnswerCache::DropAll() {
  answers_.clear();
  order_.clear();
  bytes_ = 0;
}

}  // namespace ovmsim

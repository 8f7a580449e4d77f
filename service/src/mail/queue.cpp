/*
 * Keeps outgoing mails as JSON files in one folder and delivers them from a single worker thread.
 * write_entry() writes the file first, then lists its name in pending_ and wakes run(), which
 * picks the name due soonest and passes it to deliver(). The file holds the content and pending_
 * just the retry state, so start() can rebuild the map from the folder. mu_ guards the map and the
 * flags and is not held while an entry is written or a mail is sent.
 */
#include "mail/queue.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "data_folder.h"

namespace velmora {
namespace {

using json = nlohmann::json;

// Written whole or not at all: a crash leaves either the old file or the new one.
bool write_durably(const std::filesystem::path& dir, const std::string& name, const std::string& bytes, int* error) {
  // The leading dot marks an unfinished write, which start() deletes. Being in the same folder
  // keeps the rename on one file system, where it is atomic.
  std::filesystem::path tmp = dir / ("." + name + ".tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<std::size_t>(n);
  }
  // The bytes must reach the disk before the rename, or a crash could leave the final name on a
  // file that is still empty.
  if (ok && ::fsync(fd) != 0) ok = false;
  if (!ok) *error = errno;
  ::close(fd);
  if (ok && ::rename(tmp.c_str(), (dir / name).c_str()) != 0) {
    *error = errno;
    ok = false;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  // Syncing the folder makes the rename itself durable. A failure here is not reported, since the
  // file is already in place.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

std::optional<json> read_entry(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  json j = json::parse(bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

json mail_json(const Mail& m) { return {{"to", m.to}, {"subject", m.subject}, {"text", m.text}}; }

}  // namespace

MailQueue::MailQueue(std::filesystem::path dir, Mailer& mailer, const Clock& clock, Timing timing)
    : dir_(std::move(dir)), mailer_(mailer), clock_(clock), timing_(timing) {
  // Queued mails carry sign-in codes and reset links. A folder that cannot be made (a full disk)
  // refuses each mail as it comes.
  if (!open_private_folder(dir_, "mail queue folder")) return;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) close_private_file(entry.path());
}

MailQueue::~MailQueue() { stop(); }

// The worker reads handlers_ without the lock, so nothing may be added once it runs.
void MailQueue::on_job(const std::string& kind, JobHandler handler) { handlers_[kind] = std::move(handler); }

void MailQueue::start() {
  std::lock_guard<std::mutex> lock(mu_);
  if (worker_.joinable()) return;
  stopping_ = false;
  std::error_code ec;
  auto now = std::chrono::steady_clock::now();
  for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
    std::string name = entry.path().filename().string();
    if (name.empty()) continue;
    if (name[0] == '.') {
      std::filesystem::remove(entry.path(), ec);  // a write cut short; its request was never answered
      continue;
    }
    // emplace() keeps an entry that is already there, so a mail queued before start() is not
    // listed twice. What is found is due at once, with its count of attempts back at 0.
    if (entry.path().extension() == ".json") pending_.emplace(name, Pending{0, now});
  }
  worker_ = std::thread([this] { run(); });
}

void MailQueue::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined without mu_, which the worker needs to finish its round.
  if (worker_.joinable()) worker_.join();
  std::lock_guard<std::mutex> lock(mu_);
  // Just the map is emptied; the files stay, and a later start() lists them again.
  pending_.clear();
  idle_.notify_all();
}

bool MailQueue::write_entry(const json& entry, bool* disk_full) {
  std::string name;
  {
    std::lock_guard<std::mutex> lock(mu_);
    char stamp[32];
    // Zero-padded time and counter make names sort by age, and the counter separates mails of the
    // same millisecond. The process id tells apart two runs whose time and counter agree.
    std::snprintf(stamp, sizeof stamp, "%015lld-%08llu", static_cast<long long>(clock_.now_ms()),
                  static_cast<unsigned long long>(++counter_));
    name = std::string(stamp) + "-" + std::to_string(::getpid()) + ".json";
  }
  int error = 0;
  if (!write_durably(dir_, name, entry.dump(-1, ' ', false, json::error_handler_t::replace), &error)) {
    if (disk_full) *disk_full = error == ENOSPC || error == EDQUOT;
    std::cerr << "mail queue: cannot write " << name << ": " << std::strerror(error) << "\n";
    return false;
  }
  {
    // Listed only once the file is complete, as the worker may open it right away.
    std::lock_guard<std::mutex> lock(mu_);
    pending_.emplace(name, Pending{0, std::chrono::steady_clock::now()});
  }
  wake_.notify_all();
  return true;
}

bool MailQueue::enqueue(const Mail& mail, std::int64_t expires_ms, bool* disk_full) {
  return write_entry({{"mail", mail_json(mail)}, {"expiresMs", expires_ms}}, disk_full);
}

bool MailQueue::enqueue_job(const std::string& kind, json job, std::int64_t expires_ms, bool* disk_full) {
  return write_entry({{"job", kind}, {"data", std::move(job)}, {"expiresMs", expires_ms}}, disk_full);
}

bool MailQueue::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  return idle_.wait_for(lock, limit, [this] { return pending_.empty() && !busy_; });
}

void MailQueue::run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    if (pending_.empty()) {
      idle_.notify_all();
      wake_.wait(lock);
      continue;
    }
    auto next = std::min_element(pending_.begin(), pending_.end(),
                                 [](const auto& a, const auto& b) { return a.second.due < b.second.due; });
    if (next->second.due > std::chrono::steady_clock::now()) {
      wake_.wait_until(lock, next->second.due);
      continue;
    }
    // A copy, because deliver() can erase the map entry that owns the key.
    std::string name = next->first;
    busy_ = true;
    lock.unlock();
    deliver(name);
    lock.lock();
    busy_ = false;
  }
}

// Runs on the worker alone, so one entry is never delivered twice at once.
void MailQueue::deliver(const std::string& name) {
  std::filesystem::path file = dir_ / name;
  // Ends an entry for good, on disk and in the map. It takes mu_ itself, so it must not be called
  // with the lock held.
  auto done = [&] {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    std::lock_guard<std::mutex> lock(mu_);
    pending_.erase(name);
  };
  std::optional<json> entry = read_entry(file);
  if (!entry) {
    std::cerr << "mail queue: dropping unreadable " << name << "\n";
    return done();
  }
  // A missing expiry counts as 0 and thus as long past.
  if (clock_.now_ms() >= entry->value("expiresMs", std::int64_t{0})) {
    std::cerr << "mail queue: " << name << " expired before it could be sent\n";
    return done();
  }
  if (auto kind = entry->find("job"); kind != entry->end()) {
    auto handler = kind->is_string() ? handlers_.find(kind->get<std::string>()) : handlers_.end();
    if (handler == handlers_.end()) {
      std::cerr << "mail queue: dropping " << name << " of an unknown kind\n";
      return done();
    }
    // An exception leaves this empty, so the job is dropped just as when the handler has nothing
    // to send.
    std::optional<Mail> mail;
    try {
      mail = handler->second(entry->value("data", json::object()));
    } catch (const std::exception& e) {
      std::cerr << "mail queue: " << name << ": " << e.what() << "\n";
    }
    if (!mail) return done();
    // The made mail replaces its job, so a retry after a restart sends the same one.
    (*entry).erase("job");
    (*entry).erase("data");
    (*entry)["mail"] = mail_json(*mail);
    int error = 0;
    // If the rewrite fails, this attempt still sends the mail held in memory, but the next one
    // reads the job again and calls the handler anew.
    if (!write_durably(dir_, name, entry->dump(-1, ' ', false, json::error_handler_t::replace), &error)) {
      std::cerr << "mail queue: cannot rewrite " << name << ": " << std::strerror(error) << "\n";
    }
  }
  const json& m = (*entry)["mail"];
  if (!m.is_object()) {
    std::cerr << "mail queue: dropping " << name << " without a mail\n";
    return done();
  }
  Mail mail{m.value("to", std::string()), m.value("subject", std::string()), m.value("text", std::string())};
  if (mailer_.send(mail)) return done();
  std::lock_guard<std::mutex> lock(mu_);
  auto it = pending_.find(name);
  if (it == pending_.end()) return;
  // The wait doubles with each failure up to max_retry. With the default 1000 ms and 300000 ms it
  // is 1 s, 2 s, 4 s and so on to 256 s after the ninth failure, then 300 s. Holding the shift at
  // 20 keeps it from outgrowing the count however often a mail fails.
  int shift = std::min(it->second.attempts++, 20);
  std::chrono::milliseconds wait = std::min<std::chrono::milliseconds>(
      timing_.max_retry, std::chrono::milliseconds(timing_.first_retry.count() << shift));
  it->second.due = std::chrono::steady_clock::now() + wait;
  std::cerr << "mail queue: " << name << " to " << mail.to << " not sent, next try in " << wait.count() << " ms\n";
}

}  // namespace velmora

/*
 * Hands a mail on in one of two ways: as a JSON line appended to a local file, or as a message
 * uploaded to an SMTP server through libcurl. Both send() methods block until done and report
 * failure as false, leaving any retry to the caller. The outbox writes under a mutex; the SMTP
 * path makes a curl handle and a buffer for each call, and read_cb() feeds that buffer to curl
 * piece by piece.
 */
#include "mail/mailer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "textfmt.h"

namespace velmora {

OutboxMailer::OutboxMailer(std::filesystem::path file, const Clock& clock) : file_(std::move(file)), clock_(clock) {}

bool OutboxMailer::send(const Mail& mail) {
  nlohmann::json line = {
      {"to", mail.to}, {"subject", mail.subject}, {"text", mail.text}, {"at", format_local_time(clock_.now_ms())}};
  // Line breaks inside the mail are escaped by dump(), so one mail is one line. Invalid UTF-8 is
  // replaced, where the default handler would throw.
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::lock_guard<std::mutex> lock(mu_);
  // Sign-in codes and reset links: made for the service's user alone, whatever the umask.
  int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  for (std::size_t done = 0; ok && done < text.size();) {
    // write() may take only part of the bytes; `done` marks where the next round goes on.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<std::size_t>(n);
  }
  if (fd >= 0) ::close(fd);
  std::cerr << "[outbox] to " << mail.to << ": " << mail.subject << "\n" << mail.text << "\n";
  return ok;
}

SmtpMailer::SmtpMailer(std::string url, std::string from) : url_(std::move(url)), from_(std::move(from)) {}

namespace {
struct Upload {
  std::string data;
  std::size_t pos = 0;
};
// Copies at most what curl has room for. Once the data is used up it returns 0, which curl takes
// as the end of the upload.
std::size_t read_cb(char* buf, std::size_t size, std::size_t n, void* user) {
  auto* up = static_cast<Upload*>(user);
  std::size_t len = std::min(size * n, up->data.size() - up->pos);
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result): curl's buffer takes the mail's bytes, no terminator
  std::memcpy(buf, up->data.data() + up->pos, len);
  up->pos += len;
  return len;
}
// Header values must not carry line breaks (they would start new headers).
std::string one_line(std::string s) {
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}
}  // namespace

bool SmtpMailer::send(const Mail& mail) {
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  Upload up;
  up.data = "From: " + one_line(from_) + "\r\nTo: " + one_line(mail.to) + "\r\nSubject: =?UTF-8?B?";
  {
    static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string& s = mail.subject;
    // Base64 in groups of three bytes, padded with '=' at the end. "Hi" gives v = 0x486900, whose
    // leading six-bit parts 18, 6 and 36 are S, G and k, so the output is SGk=.
    for (std::size_t i = 0; i < s.size(); i += 3) {
      unsigned v = static_cast<unsigned char>(s[i]) << 16;
      if (i + 1 < s.size()) v |= static_cast<unsigned char>(s[i + 1]) << 8;
      if (i + 2 < s.size()) v |= static_cast<unsigned char>(s[i + 2]);
      up.data += b64[(v >> 18) & 63];
      up.data += b64[(v >> 12) & 63];
      up.data += i + 1 < s.size() ? b64[(v >> 6) & 63] : '=';
      up.data += i + 2 < s.size() ? b64[v & 63] : '=';
    }
  }
  up.data +=
      "?=\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
      "Content-Transfer-Encoding: 8bit\r\n\r\n";
  for (char c : mail.text) {
    if (c == '\n')
      up.data += "\r\n";
    else
      up.data += c;
  }
  up.data += "\r\n";
  curl_slist* rcpt = curl_slist_append(nullptr, mail.to.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from_.c_str());
  // libcurl does not copy this list, so it may be freed only after curl_easy_perform() is done
  // with it.
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_cb);
  curl_easy_setopt(curl, CURLOPT_READDATA, &up);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(rcpt);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) std::cerr << "smtp: " << curl_easy_strerror(rc) << "\n";
  return rc == CURLE_OK;
}

}  // namespace velmora

// Outgoing mail: SMTP when configured, otherwise the outbox file that a fresh machine and the
// tests read sign-in codes and reset links from.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "clock.h"

namespace velmora {

struct Mail {
  std::string to;
  std::string subject;
  std::string text;
};

class Mailer {
 public:
  virtual ~Mailer() = default;
  /// False when the mail could not be handed on.
  virtual bool send(const Mail& mail) = 0;
};

/// Appends `{"to","subject","text","at"}` lines to a file and logs each mail to stderr.
class OutboxMailer final : public Mailer {
 public:
  OutboxMailer(std::filesystem::path file, const Clock& clock);
  bool send(const Mail& mail) override;

 private:
  std::filesystem::path file_;
  const Clock& clock_;
  std::mutex mu_;
};

/// Sends through an SMTP server given as smtp[s]://[user:pass@]host[:port].
class SmtpMailer final : public Mailer {
 public:
  SmtpMailer(std::string url, std::string from);
  bool send(const Mail& mail) override;

 private:
  std::string url_, from_;
};

}  // namespace velmora

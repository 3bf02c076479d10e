// The failure of the IPP codec and of the HTTP and IPP readers built on it. Its
// description is the text the user sees.
#pragma once

#include <exception>
#include <string>

namespace kv {

class IPPError : public std::exception {
 public:
  enum class Kind { http, malformed, readOnly, invalidTarget };

  static IPPError http(std::string text) { return IPPError(Kind::http, std::move(text)); }
  static IPPError malformed() {
    return IPPError(Kind::malformed, "Ungültige IPP- oder HTTP-Nachricht.");
  }
  static IPPError readOnly() {
    return IPPError(Kind::readOnly, "Dieser Test liest nur Druckereigenschaften.");
  }
  static IPPError invalidTarget() {
    return IPPError(Kind::invalidTarget,
                    "Für diesen Test ist nur ein lokaler Tunnel-Endpunkt erlaubt.");
  }

  Kind kind() const { return kind_; }
  const std::string& description() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  IPPError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

}  // namespace kv

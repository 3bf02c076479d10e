// The invitation code: "KV1." followed by standard Base64 of the compact JSON
// of a PairingInvitation.
#include "base/Base64.h"
#include "base/UnicodeText.h"
#include "base/Uuid.h"
#include "records/PrinterDisplayName.h"
#include "records/RelayAddress.h"
#include "records/TransferError.h"
#include "records/TransferModels.h"

namespace kv {

std::string PairingInvitation::code() const {
  return std::string(codePrefix) + base64Encode(asBytes(dumpJson(toJson())));
}

PairingInvitation PairingInvitation::parse(std::string_view code, double now) {
  std::string trimmed = unicode::trimWhitespace(code);
  // Every valid code is ASCII, so bytes and characters agree on every code
  // that could be accepted; the limit is checked before anything is decoded.
  if (trimmed.size() >= codeLimit || !trimmed.starts_with(codePrefix)) {
    throw TransferError(TransferText::invalidInvitation);
  }
  auto body = base64Decode(std::string_view(trimmed).substr(codePrefix.size()));
  if (!body) throw TransferError(TransferText::invalidInvitation);

  // The reader's own error passes through: it names the member, never the input.
  auto invitation = fromJson(parseJson(toString(*body)));

  bool valid =
      invitation.version == 1 && invitation.key.size() == 32 && isUuid(invitation.room) &&
      invitation.expires > now &&
      (!invitation.receiverSigningPublicKey || invitation.receiverSigningPublicKey->size() == 32);
  if (!valid) throw TransferError(TransferText::invitationInvalidOrExpired);
  RelayAddress::validate(invitation.relay);
  return invitation;
}

std::string PairingInvitation::displayName() const {
  return PrinterDisplayName::validate(name);
}

}  // namespace kv

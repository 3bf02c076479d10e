// The IPP parser and everything that reads parsed messages from outside: the
// readers, the printer facts, the probe rewrites and the job-template maker.
// Properties checked beyond "no crash": a parsed message encodes to its input,
// and a template that was made is valid and re-makes to itself.
#include <cstdint>
#include <cstdlib>

#include "records/IPPMessage.h"
#include "records/PrinterAttributes.h"
#include "records/PrinterJobSettings.h"
#include "records/TransferError.h"

using namespace kv;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

template <class F>
void tolerate(F fn) {
  try {
    fn();
  } catch (const IPPError&) {
  } catch (const TransferError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteView input(data, size);
  IPPMessage::rejection(input, 0x0400);
  tolerate([&] { PrinterJobSettings::validate(input); });

  IPPMessage message;
  try {
    message = IPPMessage::parse(input);
  } catch (const IPPError&) {
    return 0;
  }
  Bytes encoded = message.encoded();
  check(encoded.size() == size && std::equal(encoded.begin(), encoded.end(), data));

  for (auto name : {"copies", "media-col", "media-supported", "printer-resolution", ""}) {
    message.values(name);
    message.numbers(name);
    message.strings(name);
  }
  PrinterAttributes attributes{message};
  check(attributes.configurationID().size() == 64);
  attributes.color();
  for (const auto& supply : attributes.supplies()) supply.displayName();

  tolerate([&] { message.forwardingRequest("ipp://localhost:631/printers/x"); });
  tolerate([&] { IPPMessage::parse(message.localResponse("ipp://localhost:1/probe")); });

  tolerate([&] {
    auto made = PrinterJobSettings::makeTemplate(message);
    if (!made) return;
    check(made->size() <= PrinterJobSettings::maxTemplateSize);
    PrinterJobSettings::validate(*made);  // must not throw
    check(PrinterJobSettings::makeTemplate(IPPMessage::parse(*made)) == made);
  });

  PrinterCapability capability;
  capability.ipp = Bytes(input.begin(), input.end());
  capability.settingsVersion = size % 2 ? 2 : 1;
  tolerate([&] {
    auto options = PrinterJobSettings::options(message, capability);
    options.validate();  // what options() returns is valid
  });
  return 0;
}

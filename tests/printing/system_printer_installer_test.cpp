/*
 * Checks how a connection becomes a local print queue: the queue name, settings keys and device
 * address taken from it, and which connections are turned away. A helper builds peer connections
 * from an id and a port. Another turns a thrown TransferError into its message, so refusals are
 * compared as plain strings.
 */
#include "printing/SystemPrinterInstaller.h"

#include <gtest/gtest.h>

#include "printing/PrintingText.h"
#include "records/TransferError.h"

namespace kv {
namespace {

PrinterConnection peer(std::string id, std::uint16_t port) {
  PrinterConnection connection;
  connection.id = std::move(id);
  connection.role = StationRole::peer;
  connection.localPort = port;
  return connection;
}

// Gives "accepted" when nothing is thrown, so a connection that slips through shows up as a
// readable mismatch.
std::string failure(const PrinterConnection& connection) {
  try {
    SystemPrinterInstaller::queueName(connection);
  } catch (const TransferError& error) {
    return error.message();
  }
  return "accepted";
}

TEST(SystemPrinterInstaller, QueueNameComesFromTheParsedId) {
  auto lower = peer("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", 18640);
  auto upper = peer("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", 18740);
  EXPECT_EQ(SystemPrinterInstaller::queueName(lower),
            "Kestrovane_0f1e2d3c_4b5a_6978_8796_a5b4c3d2e1f0");
  EXPECT_EQ(SystemPrinterInstaller::queueName(upper), SystemPrinterInstaller::queueName(lower));
  // The settings keep the id as stored.
  EXPECT_EQ(SystemPrinterInstaller::configurationKey(upper.id),
            "printer-configuration-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
  EXPECT_EQ(SystemPrinterInstaller::brandKey(lower.id),
            "printer-brand-0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
  EXPECT_EQ(SystemPrinterInstaller::deviceURI(upper), "ipp://127.0.0.1:18740/ipp/print");
}

TEST(SystemPrinterInstaller, RefusesConnectionsThatAreNoLocalQueue) {
  const std::string id = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  auto host = peer(id, 18650);
  host.role = StationRole::host;
  // Ports 18639 and 18741 lie one step beyond 18640 and 18740, which the test above accepts. The
  // last id is the valid one without its dashes.
  for (const auto& connection :
       {peer(id, 18639), peer(id, 18741), peer(id, 0), host, peer("../../etc", 18650),
        peer(id + "0", 18650), peer("", 18650), peer("0f1e2d3c4b5a69788796a5b4c3d2e1f0", 18650)}) {
    SCOPED_TRACE(connection.id + ":" + std::to_string(connection.localPort));
    EXPECT_EQ(failure(connection), PrintingText::invalidConnection);
  }
}

}  // namespace
}  // namespace kv

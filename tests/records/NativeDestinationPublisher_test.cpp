/*
 * Tests the two halves of publishing a native destination: reading a provisioning from a private
 * file on disk, and signing a grant for the route that matches a host connection. The first
 * fixture builds a fresh directory per test, and its tests alter modes, links, file types, owners
 * or content before calling load. The second uses no disk: it starts from a provisioning and
 * connection that fit each other, changes one detail and calls grant. Refusals are compared as
 * values through failureOf, while JSON, crypto and lease errors have other types and are checked
 * apart.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "NativeDestinationSamples.h"
#include "records/NativeDestinationPublisher.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
namespace publisher = NativeDestinationPublisher;
using Failure = publisher::Failure;
// Catches the publisher's own error type; an exception of an unrelated type passes through and
// fails the calling test.
const auto failureOf = samples::failureOf<publisher::Error>;

// Room, receiver, origin, route and expiry repeat the values in samples, which PrivateFileIsRead
// compares against. The members comment and note are extra, and the reader must tolerate them.
const std::string fileText =
    R"({"version":1,"receiverID":"9b2c1f3e-8d7a-4c6b-a5e4-1f2d3c4b5a69","comment":"ignored",)"
    R"("routes":[{"room":"3f2504e0-4f89-41d3-9a0c-0305e82c3301","origin":"ipps://print.example.org:8631",)"
    R"("route":"/native-ipp/v1/3f2504e0-4f89-41d3-9a0c-0305e82c3301/AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8/ipp/print",)"
    R"("expiresAt":1767225600.5,"revoked":false,"note":1}]})";

class ProvisioningFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // This has to be a writable array, since mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/kv-native-provisioning-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    // The folder and file are only named here, not created, so a test can start from their
    // absence.
    folder_ = root_ / "native-provisioning";
    file_ = folder_ / "destinations.json";
  }
  void TearDown() override { fs::remove_all(root_); }

  void makeFolder(mode_t mode = 0700) {
    ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
    // mkdir's mode is cut by the process umask, so chmod sets the exact bits a test asks for.
    ASSERT_EQ(::chmod(folder_.c_str(), mode), 0);
  }
  void writeFile(const std::string& text, mode_t mode = 0600) {
    {
      // The inner scope closes the stream, so the text is flushed to disk before the mode changes
      // and before load reads it.
      std::ofstream out(file_, std::ios::binary | std::ios::trunc);
      out << text;
    }
    ASSERT_EQ(::chmod(file_.c_str(), mode), 0);
  }
  void makeGoodFile() {
    makeFolder();
    writeFile(fileText);
  }
  // Gives nullopt both when load returns a provisioning and when it finds none, so tests that
  // expect a successful read call load directly.
  std::optional<Failure> loadFailure() {
    return failureOf([&] { publisher::load(root_); });
  }

  fs::path root_, folder_, file_;
};

TEST_F(ProvisioningFile, MissingFolderOrFileMeansNone) {
  EXPECT_EQ(publisher::load(root_), std::nullopt);
  EXPECT_EQ(publisher::load(root_ / "not-there"), std::nullopt);
  makeFolder();
  EXPECT_EQ(publisher::load(root_), std::nullopt);
}

TEST_F(ProvisioningFile, PrivateFileIsRead) {
  makeGoodFile();
  auto provisioning = publisher::load(root_);
  ASSERT_TRUE(provisioning);
  EXPECT_EQ(provisioning->version, 1);
  EXPECT_EQ(provisioning->receiverID, samples::receiverID);
  ASSERT_EQ(provisioning->routes.size(), 1u);
  const auto& route = provisioning->routes[0];
  EXPECT_EQ(route.room, samples::room);
  EXPECT_EQ(route.origin, samples::origin);
  EXPECT_EQ(route.route, samples::routeFor(samples::room));
  // Exact comparison is sound because the fraction .5 has an exact binary form and survives
  // parsing unchanged.
  EXPECT_EQ(route.expiresAt, samples::expiresAt);
  EXPECT_FALSE(route.revoked);
  // The writable form reads back the same.
  EXPECT_EQ(NativeDestinationProvisioning::fromJson(parseJson(dumpJson(provisioning->toJson()))),
            *provisioning);
}

TEST_F(ProvisioningFile, ModesOpenToOthersAreRefused) {
  // Each pair is a folder mode and a file mode with just one of them too open: the folder in the
  // first three, the file in the other five. A single bit is enough, as 0701 and 0602 show.
  const std::pair<mode_t, mode_t> cases[] = {
      {0755, 0600}, {0750, 0600}, {0701, 0600}, {0700, 0644},
      {0700, 0640}, {0700, 0604}, {0700, 0660}, {0700, 0602},
  };
  for (auto [folderMode, fileMode] : cases) {
    makeFolder(folderMode);
    writeFile(fileText, fileMode);
    EXPECT_EQ(loadFailure(), Failure::unsafeFile) << std::oct << folderMode << " " << fileMode;
    // makeFolder asserts that mkdir succeeds, so the folder must be gone before the next pair.
    fs::remove_all(folder_);
  }
  // Read-only for the owner is fine.
  makeFolder(0500);
  ::chmod(folder_.c_str(), 0700);
  // Creating a file needs write permission on the folder, so the folder is 0700 for this step and
  // goes back to 0500 before load.
  writeFile(fileText, 0400);
  ::chmod(folder_.c_str(), 0500);
  // EXPECT rather than ASSERT lets the following chmod run even on failure; without write
  // permission on the folder, TearDown could not delete the file in it.
  EXPECT_TRUE(publisher::load(root_));
  ::chmod(folder_.c_str(), 0700);
}

TEST_F(ProvisioningFile, SecondHardLinkIsRefused) {
  makeGoodFile();
  ASSERT_EQ(::link(file_.c_str(), (root_ / "elsewhere.json").c_str()), 0);
  EXPECT_EQ(loadFailure(), Failure::unsafeFile);
  // Dropping the second name brings the link count back to one. That the file then loads shows the
  // count alone caused the refusal.
  ASSERT_EQ(::unlink((root_ / "elsewhere.json").c_str()), 0);
  EXPECT_TRUE(publisher::load(root_));
}

TEST_F(ProvisioningFile, SymbolicLinksAreRefused) {
  // The file as a link to a private file elsewhere.
  makeFolder();
  auto real = root_ / "real.json";
  std::ofstream(real) << fileText;
  ::chmod(real.c_str(), 0600);
  ASSERT_EQ(::symlink(real.c_str(), file_.c_str()), 0);
  EXPECT_EQ(loadFailure(), Failure::unsafeFile);
  // A dangling link is no "missing file" either.
  fs::remove(real);
  // A check that followed the link would see "no such file" and report no provisioning; the link
  // itself has to be noticed.
  EXPECT_EQ(loadFailure(), Failure::unsafeFile);
  fs::remove_all(folder_);

  // The folder as a link to a private folder with a good file.
  auto realFolder = root_ / "real-folder";
  ASSERT_EQ(::mkdir(realFolder.c_str(), 0700), 0);
  std::ofstream(realFolder / "destinations.json") << fileText;
  ::chmod((realFolder / "destinations.json").c_str(), 0600);
  // The target folder and its file have private modes, so the link is the only thing left to
  // refuse.
  ASSERT_EQ(::symlink(realFolder.c_str(), folder_.c_str()), 0);
  EXPECT_EQ(loadFailure(), Failure::unsafeFile);
}

TEST_F(ProvisioningFile, OtherFileTypesAreRefused) {
  makeFolder();
  // A plain blocking open of a FIFO for reading waits for a writer, so a load that did this would
  // hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  EXPECT_EQ(loadFailure(), Failure::unsafeFile);  // and does not wait for a writer
  fs::remove(file_);
  ASSERT_EQ(::mkdir(file_.c_str(), 0700), 0);
  EXPECT_EQ(loadFailure(), Failure::unsafeFile);
  fs::remove_all(folder_);
  // A file where the folder belongs.
  std::ofstream(folder_) << fileText;
  ::chmod(folder_.c_str(), 0600);
  EXPECT_EQ(loadFailure(), Failure::unsafeFile);
}

TEST_F(ProvisioningFile, ForeignOwnerIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  makeGoodFile();
  ASSERT_EQ(::chown(file_.c_str(), 65534, 65534), 0);
  EXPECT_EQ(loadFailure(), Failure::unsafeFile);
  // Giving the file back and loading it shows that the refusal after the next chown comes from the
  // folder's owner, not the file's.
  ASSERT_EQ(::chown(file_.c_str(), 0, 0), 0);
  EXPECT_TRUE(publisher::load(root_));
  ASSERT_EQ(::chown(folder_.c_str(), 65534, 0), 0);
  EXPECT_EQ(loadFailure(), Failure::unsafeFile);
}

TEST_F(ProvisioningFile, SizeBounds) {
  makeFolder();
  writeFile("");
  // An empty file is refused as a file, not as bad JSON, so the size is judged before the content
  // is parsed.
  EXPECT_EQ(loadFailure(), Failure::unsafeFile);
  // Padded with white space to exactly 64 KiB: read.
  writeFile(fileText + std::string(65536 - fileText.size(), ' '));
  ASSERT_EQ(fs::file_size(file_), 65536u);
  EXPECT_TRUE(publisher::load(root_));
  writeFile(fileText + std::string(65537 - fileText.size(), ' '));
  EXPECT_EQ(loadFailure(), Failure::unsafeFile);
}

TEST_F(ProvisioningFile, MalformedContentIsTheJsonReadersError) {
  makeFolder();
  // Returns the text without one member: revoked is taken from the first route, any other name
  // from the top level.
  auto without = [](const std::string& text, const std::string& member) {
    auto json = parseJson(text);
    if (member == "revoked") {
      json["routes"][0].erase("revoked");
    } else {
      json.erase(member);
    }
    return dumpJson(json);
  };
  auto json = parseJson(fileText);
  json["routes"][0]["expiresAt"] = "tomorrow";
  auto stringForNumber = dumpJson(json);
  json = parseJson(fileText);
  json["version"] = nullptr;
  auto nullVersion = dumpJson(json);
  for (const auto& text : {std::string("not json"), std::string("[]"), without(fileText, "routes"),
                           without(fileText, "revoked"), stringForNumber, nullVersion}) {
    writeFile(text);
    // The file's mode, type and size are acceptable here, so the error must come from reading the
    // content.
    EXPECT_THROW(publisher::load(root_), JsonError) << text;
  }
}

// The grant side: a provisioning and a host connection.
class PublisherGrant : public ::testing::Test {
 protected:
  NativeDestinationProvisioning provisioning() const {
    NativeDestinationProvisioning p;
    p.version = 1;
    p.receiverID = samples::receiverID;
    // The route of the other room comes first and is revoked, so a lookup that ignored the room
    // would give a visibly wrong lease. Tests change the connection's own route through routes[1].
    p.routes.push_back({samples::otherRoom, samples::origin, samples::routeFor(samples::otherRoom),
                        samples::expiresAt, true});
    p.routes.push_back({samples::room, samples::origin, samples::routeFor(samples::room),
                        samples::expiresAt, false});
    return p;
  }
  // A host connection as the share made it; the transfer fields play no part.
  PrinterConnection connection(const std::string& id = samples::room) const {
    PrinterConnection c;
    c.id = id;
    c.relay = "https://relay.example.org";
    c.role = StationRole::host;
    c.token = "token";
    c.key = Bytes(32, 9);
    c.name = "Drucker";
    c.receiverSigningPublicKey = samples::publicKey();
    return c;
  }
  // Signs with the sample private key, whose public half the default connection carries. An empty
  // result means no route for the connection; faults are thrown.
  std::optional<NativeDestinationGrant> grant(const NativeDestinationProvisioning& p,
                                              const PrinterConnection& c, std::int64_t revision = 4,
                                              double publishedAt = samples::publishedAt) const {
    return publisher::grant(p, c, revision, publishedAt, samples::privateKey());
  }
};

TEST_F(PublisherGrant, SignsTheConnectionsRoute) {
  auto result = grant(provisioning(), connection(), 4);
  ASSERT_TRUE(result);
  const auto& lease = result->payload;
  EXPECT_EQ(lease.shareID, samples::room);
  EXPECT_EQ(lease.peerID, samples::room);
  EXPECT_EQ(lease.receiverID, samples::receiverID);
  EXPECT_EQ(lease.capabilityRevision, 4);
  EXPECT_EQ(lease.expiresAt, samples::expiresAt);
  EXPECT_FALSE(lease.revoked);
  EXPECT_NO_THROW(result->verify(samples::publicKey(), samples::room, 4, samples::publishedAt,
                                 samples::publishedAt));
  // A host connection without a route gets none.
  EXPECT_EQ(grant(provisioning(), connection("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d")),
            std::nullopt);
}

TEST_F(PublisherGrant, FaultyProvisioningFailsEveryConnection) {
  const std::pair<const char*, std::function<void(NativeDestinationProvisioning&)>> cases[] = {
      {"version 2", [](auto& p) { p.version = 2; }},
      {"33 routes",
       [](auto& p) {
         // Starts with 2 routes and adds rooms ending in 02 to 32, which makes 33. The padding
         // keeps the last group at 12 digits, so the count is the only fault.
         while (p.routes.size() < 33) {
           auto route = p.routes[0];
           route.room = "00000000-0000-4000-8000-0000000000" +
                        std::string(p.routes.size() < 10 ? "0" : "") +
                        std::to_string(p.routes.size());
           p.routes.push_back(route);
         }
       }},
      {"upper-case receiverID",
       [](auto& p) { p.receiverID = "9B2C1F3E-8D7A-4C6B-A5E4-1F2D3C4B5A69"; }},
      {"two routes for one room", [](auto& p) { p.routes.push_back(p.routes[1]); }},
      {"upper-case room",
       [](auto& p) { p.routes[0].room = "6A1F0C9E-2B3D-4E5F-8A7B-9C0D1E2F3A4B"; }},
  };
  for (const auto& [name, change] : cases) {
    auto p = provisioning();
    change(p);
    // The second id has no route. It must fail too rather than give nullopt, so the whole
    // provisioning is checked before the lookup.
    for (const auto& id : {samples::room, std::string("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d")}) {
      EXPECT_EQ(failureOf([&] { grant(p, connection(id)); }), Failure::invalidProvisioning) << name;
    }
  }
  // 32 routes are fine.
  auto p = provisioning();
  // Sizes 2 to 31 plus 10 give the endings 12 to 41, two digits throughout. The copies keep a path
  // naming another room, which does no harm in routes that are not picked.
  while (p.routes.size() < 32) {
    auto route = p.routes[0];
    route.room = "00000000-0000-4000-8000-0000000000" + std::to_string(p.routes.size() + 10);
    p.routes.push_back(route);
  }
  EXPECT_TRUE(grant(p, connection()));
}

TEST_F(PublisherGrant, UnusableCallIsRefused) {
  auto peer = connection();
  peer.role = StationRole::peer;
  EXPECT_EQ(failureOf([&] { grant(provisioning(), peer); }), Failure::invalidProvisioning);
  // -1e-300 rules out any tolerance around zero, and NaN has to be caught although every ordered
  // comparison with it is false.
  for (double publishedAt : {-1.0, -1e-300, std::nan(""), double(INFINITY), -double(INFINITY)}) {
    EXPECT_EQ(failureOf([&] { grant(provisioning(), connection(), 4, publishedAt); }),
              Failure::invalidProvisioning)
        << publishedAt;
  }
  // Publication at 0 or -0 is usable; the lease then must end within 7 days.
  auto early = provisioning();
  // The sample expiry lies far more than 604800 seconds after time 0, so it would break the
  // lease's lifetime limit.
  early.routes[1].expiresAt = 100;
  for (double publishedAt : {0.0, -0.0}) {
    EXPECT_TRUE(grant(early, connection(), 4, publishedAt)) << publishedAt;
  }
}

TEST_F(PublisherGrant, KeyMustBeTheConnectionsReceiverKey) {
  auto withoutKey = connection();
  withoutKey.receiverSigningPublicKey.reset();
  EXPECT_EQ(failureOf([&] { grant(provisioning(), withoutKey); }), Failure::identityMismatch);
  auto otherKey = connection();
  otherKey.receiverSigningPublicKey = samples::publicKey(0x11);
  EXPECT_EQ(failureOf([&] { grant(provisioning(), otherKey); }), Failure::identityMismatch);
  // Calls the publisher directly because the fixture's wrapper fixes the key. A 31-byte key fails
  // as a crypto error, not as an identity mismatch.
  EXPECT_THROW(
      publisher::grant(provisioning(), connection(), 4, samples::publishedAt, Bytes(31, 1)),
      CryptoError);
}

TEST_F(PublisherGrant, LeaseRulesApply) {
  using LeaseFailure = NativeDestinationLease::Failure;
  // Catches only the lease's error type, so a publisher error here would escape and fail the test.
  auto leaseFailure = [&](const NativeDestinationProvisioning& p, std::int64_t revision = 4) {
    return samples::failureOf<NativeDestinationLease::Error>(
        [&] { grant(p, connection(), revision); });
  };
  auto p = provisioning();
  // The path now names another room than the lease's share.
  p.routes[1].route = samples::routeFor(samples::otherRoom);
  EXPECT_EQ(leaseFailure(p), LeaseFailure::schema);
  p = provisioning();
  p.routes[1].origin = "ipps://192.168.0.2:631";
  EXPECT_EQ(leaseFailure(p), LeaseFailure::schema);
  // Revision 0 cannot make a lease at all.
  EXPECT_TRUE(leaseFailure(provisioning(), 0).has_value());

  const double published = samples::publishedAt;
  p = provisioning();
  // 604800 seconds is 7 days: a lease of exactly that length passes, one second more fails, and so
  // does one that ends at the moment of publication.
  p.routes[1].expiresAt = published + 604800;
  EXPECT_EQ(leaseFailure(p), std::nullopt);
  p.routes[1].expiresAt = published + 604801;
  EXPECT_EQ(leaseFailure(p), LeaseFailure::expiry);
  p.routes[1].expiresAt = published;
  EXPECT_EQ(leaseFailure(p), LeaseFailure::expiry);
  // The same expiry that was just refused is accepted once the route is revoked, so a revocation
  // can be signed for a lease that has run out.
  p.routes[1].revoked = true;
  auto revoked = grant(p, connection());
  ASSERT_TRUE(revoked);
  EXPECT_TRUE(revoked->payload.revoked);
  EXPECT_NO_THROW(revoked->verifySignature(samples::publicKey(), samples::room));
}

}  // namespace
}  // namespace kv

// Drives the real kestrovane-relay over plain HTTP on loopback with independently
// signed requests: every call's main path, the token roles and bindings, the
// refusals, expiry and the limits.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <thread>

#include "RelayTestDevice.h"

namespace kv::test {
namespace {

using nlohmann::json;

// The one token the relay accepts here for enrolling a key and creating a room. Later calls on a
// room carry the host or peer token handed out by it instead, and a claim carries none.
const std::string& enrolmentToken() { return RelayProcess::testEnrollmentToken(); }

// What a test needs to address one room from both sides. The tokens are plain strings; which
// device may use them is decided by the key that signed the bind call, so each has to be sent with
// the matching device.
struct Share {
  std::string room, hostToken, peerToken;
  std::string path(const std::string& rest = "") const { return "/v2/rooms/" + room + rest; }
};

// Enrols the host and creates a room: the RoomCreated reply.
json createRoom(const RelayCaller& relay, const RelayTestDevice& host) {
  // A fatal ASSERT_ needs a function returning void, so a failure here is recorded and the helper
  // carries on. Enrolment comes first because the relay refuses a room to an unknown key;
  // repeating it for a known host is accepted, which lets a test call this twice with the same
  // device.
  EXPECT_EQ(relay.call(host, "POST", "/v2/devices/enroll", enrolmentToken(), "{}").status, 200);
  auto created = relay.call(host, "POST", "/v2/rooms", enrolmentToken(), "{}");
  EXPECT_EQ(created.status, 200) << created.body;
  return parsed(created);
}

// Enrols the host, creates a room, claims it for the peer and binds both tokens.
Share makeShare(const RelayCaller& relay, const RelayTestDevice& host, const RelayTestDevice& peer) {
  Share share;
  auto room = createRoom(relay, host);
  // Must be set before the first share.path() below, which builds its result from this field.
  share.room = room["room"];
  share.hostToken = room["hostToken"];
  // The claim sends an empty token: the invitation in the body is what admits the peer, and the
  // reply brings the token for the calls after it.
  auto claimed = relay.call(peer, "POST", share.path("/claim"), "",
                            json{{"invitation", room["invitation"]}});
  EXPECT_EQ(claimed.status, 200) << claimed.body;
  share.peerToken = parsed(claimed)["peerToken"];
  // Handing out a token is not enough, since an unbound one is refused with 403. Each side binds
  // its own token with its own key, so the Share returned is ready for use by these two devices
  // and no others.
  EXPECT_EQ(relay.call(host, "POST", share.path("/bind"), share.hostToken, "{}").status, 200);
  EXPECT_EQ(relay.call(peer, "POST", share.path("/bind"), share.peerToken, "{}").status, 200);
  return share;
}

// The parentheses matter: in braces the two values would be taken as a list of characters instead
// of a length and a fill.
std::string block(std::size_t size, char fill) { return std::string(size, fill); }

// Gives an empty string when the reply has no "error" field, so a comparison with an expected text
// then fails as a mismatch. The body still has to be a JSON object, because value() throws on
// other kinds of JSON.
std::string errorText(const HttpReply& reply) { return parsed(reply).value("error", ""); }

// The calls go through HttpTestClient without signature headers, so a 200 shows that this path is
// answered before any check of identity.
TEST(RelayServer, HealthIsUnsignedAndNamesTheNode) {
  RelayProcess relay({"--node", "print2"});
  HttpTestClient client("127.0.0.1", relay.port());
  auto reply = client.send("GET", "/health");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers["content-type"], "application/json");
  // Compares the whole object, so an added field fails the test as much as a missing one.
  EXPECT_EQ(parsed(reply), (json{{"ok", true}, {"protocolVersion", 2}, {"node", "print2"}}));
  // A known path with the wrong method gives 405, an unknown path 404; both come without a
  // signature.
  EXPECT_EQ(client.send("POST", "/health").status, 405);
  EXPECT_EQ(client.send("GET", "/nothing").status, 404);
  EXPECT_EQ(errorText(client.send("GET", "/nothing")), "Unbekannter Pfad.");
}

TEST(RelayServer, RoomCreationNeedsAnEnrolledKeyAndAValidToken) {
  RelayProcess relay;
  RelayCaller caller(relay);
  RelayTestDevice device, other;

  // The token sent is the valid one, so the missing enrolment is the sole ground for this 403. The
  // text is checked as well because several refusals share that status.
  auto refused = caller.call(device, "POST", "/v2/rooms", enrolmentToken(), "{}");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(errorText(refused), "Gerät ist nicht registriert.");
  // Unenrolled with an empty token: the same 403.
  EXPECT_EQ(caller.call(device, "POST", "/v2/rooms", "", "{}").status, 403);

  // The signature is good and the token merely wrong, which separates this 403 from the 401 that
  // signature faults get. The failed attempt must not block the enrolment with the right token
  // that follows.
  auto badEnrol = caller.call(device, "POST", "/v2/devices/enroll", "wrong-token-wrong-token-wrong-token", "{}");
  EXPECT_EQ(badEnrol.status, 403);
  EXPECT_EQ(errorText(badEnrol), "Registrierungstoken ist ungültig.");

  auto enrolled = caller.call(device, "POST", "/v2/devices/enroll", enrolmentToken(), "{}");
  ASSERT_EQ(enrolled.status, 200);
  EXPECT_EQ(parsed(enrolled), (json{{"ok", true}}));
  // Enrolling again is harmless.
  EXPECT_EQ(caller.call(device, "POST", "/v2/devices/enroll", enrolmentToken(), "{}").status, 200);

  // Read before the call, so the lower bound on the expiry below holds however long the reply
  // takes. Without --claim-ttl the claim period is expected to be longer than an hour.
  double before = static_cast<double>(RelayTestDevice::now());
  auto created = caller.call(device, "POST", "/v2/rooms", enrolmentToken(), "{}");
  ASSERT_EQ(created.status, 200) << created.body;
  auto room = parsed(created);
  EXPECT_TRUE(room["room"].is_string());
  // 36 characters is the length of a UUID in text: 32 hexadecimal digits and four hyphens.
  EXPECT_EQ(room["room"].get<std::string>().size(), 36u);
  EXPECT_GE(room["hostToken"].get<std::string>().size(), 32u);
  EXPECT_GE(room["invitation"].get<std::string>().size(), 32u);
  EXPECT_GT(room["expires"].get<double>(), before + 3600);
  // The invitation is passed on to the peer, so it must not double as the host's token.
  EXPECT_NE(room["hostToken"], room["invitation"]);

  // An enrolled key still needs a valid enrolment token; another key is not enrolled.
  EXPECT_EQ(caller.call(device, "POST", "/v2/rooms", "", "{}").status, 403);
  EXPECT_EQ(caller.call(other, "POST", "/v2/rooms", enrolmentToken(), "{}").status, 403);
}

TEST(RelayServer, ClaimIsSingleUseAndChecksTheCode) {
  RelayProcess relay;
  RelayCaller caller(relay);
  RelayTestDevice host, peer, stranger;
  auto room = createRoom(caller, host);
  std::string claimPath = "/v2/rooms/" + room["room"].get<std::string>() + "/claim";

  // The refused attempts come before the good one on purpose: neither a wrong code nor an unusable
  // body may use up the invitation, or the claim below would fail.
  auto wrong = caller.call(peer, "POST", claimPath, "", json{{"invitation", "not-the-code"}});
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(errorText(wrong), "Einladung ist ungültig.");
  // A body without the invitation field is a malformed request (400), while a wrong value is a
  // refusal (403).
  EXPECT_EQ(caller.call(peer, "POST", claimPath, "", "{}").status, 400);
  EXPECT_EQ(caller.call(peer, "POST", claimPath, "", "not json").status, 400);

  // The claim needs no enrolment of the claiming device.
  auto claimed = caller.call(peer, "POST", claimPath, "", json{{"invitation", room["invitation"]}});
  ASSERT_EQ(claimed.status, 200) << claimed.body;
  EXPECT_GE(parsed(claimed)["peerToken"].get<std::string>().size(), 32u);

  // Another device sends the correct code, so the earlier claim is the reason for the 409 and not
  // the code.
  auto again = caller.call(stranger, "POST", claimPath, "", json{{"invitation", room["invitation"]}});
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(errorText(again), "Einladung wurde bereits verwendet.");

  // randomNonce serves here as a well-formed id that no room has. A malformed id would be refused
  // for its form instead of reaching the lookup.
  auto unknownRoom = caller.call(peer, "POST", "/v2/rooms/" + randomNonce() + "/claim", "",
                                 json{{"invitation", room["invitation"]}});
  EXPECT_EQ(unknownRoom.status, 404);
}

TEST(RelayServer, ClaimAfterTheClaimPeriodIsRefused) {
  RelayProcess relay({"--claim-ttl", "1"});
  RelayCaller caller(relay);
  RelayTestDevice host, peer;
  auto room = createRoom(caller, host);
  // One second of claim period plus one of slack for the clock reading, so the bound also shows
  // that the option took effect.
  EXPECT_LE(room["expires"].get<double>(), static_cast<double>(RelayTestDevice::now()) + 2);
  // Long enough to pass the 1 s period, but not much more. An unclaimed room is dropped some time
  // after it, as RoomsExpireUnclaimedOrIdle expects, and a claim then gets 404 where this test
  // wants 410.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  auto late = caller.call(peer, "POST", "/v2/rooms/" + room["room"].get<std::string>() + "/claim",
                          "", json{{"invitation", room["invitation"]}});
  EXPECT_EQ(late.status, 410);
  EXPECT_EQ(errorText(late), "Einladung ist abgelaufen.");
}

// Goes through the steps by hand because makeShare binds both tokens, and the state before binding
// is part of what is tested here.
TEST(RelayServer, BindingPinsATokenToTheKeyThatBoundIt) {
  RelayProcess relay;
  RelayCaller caller(relay);
  RelayTestDevice host, peer, thief;
  auto room = createRoom(caller, host);
  // The peer token stays empty until the claim fills it; room is already set, so share.path() can
  // be used for that claim.
  Share share{room["room"], room["hostToken"], ""};
  share.peerToken = parsed(caller.call(peer, "POST", share.path("/claim"), "",
                                       json{{"invitation", room["invitation"]}}))["peerToken"];

  // Before binding a token opens nothing.
  auto unbound = caller.call(host, "GET", share.path("/jobs"), share.hostToken);
  // The token is genuine and comes from the host itself, so this is the refusal for a missing
  // binding, told apart from the other 403s by its text.
  EXPECT_EQ(unbound.status, 403);
  EXPECT_EQ(errorText(unbound), "Token ist nicht gebunden.");

  // Sent twice: binding again with the same key succeeds, so a client that lost the first reply
  // can simply repeat the call.
  EXPECT_EQ(caller.call(host, "POST", share.path("/bind"), share.hostToken, "{}").status, 200);
  EXPECT_EQ(caller.call(host, "POST", share.path("/bind"), share.hostToken, "{}").status, 200);
  EXPECT_EQ(caller.call(host, "GET", share.path("/jobs"), share.hostToken).status, 200);

  // Another key with the same token: refused for the binding and every call.
  auto stolenBind = caller.call(thief, "POST", share.path("/bind"), share.hostToken, "{}");
  // Carrying a correct token is not enough once it is bound. The refused attempt must also leave
  // the host's binding as it was.
  EXPECT_EQ(stolenBind.status, 403);
  EXPECT_EQ(errorText(stolenBind), "Token ist an ein anderes Gerät gebunden.");
  EXPECT_EQ(caller.call(thief, "GET", share.path("/jobs"), share.hostToken).status, 403);

  // The peer token is bound separately, by its own key.
  EXPECT_EQ(caller.call(thief, "POST", share.path("/bind"), share.peerToken, "{}").status, 200);
  // The binding follows the key that signed the bind call, not the device that made the claim. The
  // call above bound the peer token to the third key, so the claiming peer is now the one refused.
  EXPECT_EQ(caller.call(peer, "GET", share.path("/capability"), share.peerToken).status, 403);

  // Unknown tokens and an unknown room.
  EXPECT_EQ(caller.call(host, "POST", share.path("/bind"), "no-such-token", "{}").status, 403);
  // An empty token on a bind gets the general refusal and not the text for an unbound token.
  EXPECT_EQ(errorText(caller.call(host, "POST", share.path("/bind"), "", "{}")), "Zugriff verweigert.");
  EXPECT_EQ(caller.call(host, "POST", "/v2/rooms/" + randomNonce() + "/bind", share.hostToken, "{}")
                .status,
            404);
}

TEST(RelayServer, EachCallIsOpenOnlyToItsRole) {
  RelayProcess relay;
  RelayCaller caller(relay);
  RelayTestDevice host, peer;
  Share share = makeShare(caller, host, peer);
  // The job is announced first so that the paths in the table name something that exists;
  // otherwise a 404 for an unknown job could hide the role check.
  std::string job = randomNonce();
  json manifest{{"ciphertext", "sealed-manifest"}, {"size", 10}, {"chunks", 1}};
  ASSERT_EQ(caller.call(peer, "PUT", share.path("/jobs/" + job), share.peerToken, manifest).status, 200);

  // One call with a body of the right shape. hostCall tells whose call it is, and the loop then
  // sends it as the other side.
  struct Case {
    std::string method, path, body;
    bool hostCall;
  };
  std::string status = json{{"ciphertext", "s"}, {"revision", 1}, {"terminal", false},
                            {"received", false}, {"handedOff", false}}
                           .dump();
  // The bodies fit what each call expects, so the role is what remains to refuse. The block, for
  // instance, has 38 bytes: the announced size of 10 plus the 28 that a stored block is longer
  // than its share of the size.
  std::vector<Case> cases = {
      {"GET", "/jobs", "", true},
      {"GET", "/jobs/" + job + "/chunks/0", "", true},
      {"PUT", "/jobs/" + job + "/status", status, true},
      {"PUT", "/capability", R"({"ciphertext":"c","revision":1})", true},
      {"PUT", "/connection-test/response", R"({"requestID":")" + randomNonce() + R"(","ciphertext":"a"})", true},
      {"DELETE", "", "", true},
      {"GET", "/capability", "", false},
      {"GET", "/statuses", "", false},
      {"PUT", "/jobs/" + job, manifest.dump(), false},
      {"GET", "/jobs/" + job + "/missing", "", false},
      {"PUT", "/jobs/" + job + "/chunks/0", std::string(38, 'x'), false},
      {"POST", "/jobs/" + job + "/commit", "{}", false},
      {"PUT", "/jobs/" + job + "/cancel", R"({"ciphertext":"x"})", false},
      {"PUT", "/connection-test", R"({"requestID":")" + randomNonce() + R"(","ciphertext":"q"})", false},
  };
  for (const auto& each : cases) {
    // Device and token are swapped together. Both belong to a bound member of the room, so the
    // signature and the binding hold and only the role is wrong; swapping the token alone would
    // get the refusal for a foreign binding.
    const RelayTestDevice& wrongDevice = each.hostCall ? peer : host;
    const std::string& wrongToken = each.hostCall ? share.peerToken : share.hostToken;
    auto reply = caller.call(wrongDevice, each.method, share.path(each.path), wrongToken, each.body);
    EXPECT_EQ(reply.status, 403) << each.method << " " << each.path;
    // The text matters because a binding failure is a 403 too, and the status alone could not tell
    // the two apart.
    EXPECT_EQ(errorText(reply), "Aufruf ist für diese Rolle nicht erlaubt.") << each.path;
  }
  // Signal mailboxes: each side writes its own and reads the other's.
  EXPECT_EQ(caller.call(host, "PUT", share.path("/signal/peer"), share.hostToken, "{}").status, 403);
  // The body {} has neither a session nor a ciphertext, yet the answer is 403 rather than 400: the
  // role decides before the content is looked at.
  EXPECT_EQ(caller.call(peer, "PUT", share.path("/signal/host"), share.peerToken, "{}").status, 403);
  EXPECT_EQ(caller.call(host, "GET", share.path("/signal/host"), share.hostToken).status, 403);
  EXPECT_EQ(caller.call(peer, "GET", share.path("/signal/peer"), share.peerToken).status, 403);
  // Only the names host and peer are tried as mailboxes in this file; this third name is treated
  // as an unknown path and not as a forbidden one.
  EXPECT_EQ(caller.call(peer, "GET", share.path("/signal/other"), share.peerToken).status, 404);
  // The room still exists: the host's deletion by the peer was refused.
  EXPECT_EQ(caller.call(host, "GET", share.path("/jobs"), share.hostToken).status, 200);
}

TEST(RelayServer, AJobTravelsThroughTheRelay) {
  RelayProcess relay;
  RelayCaller caller(relay);
  RelayTestDevice host, peer;
  Share share = makeShare(caller, host, peer);
  std::string job = randomNonce();
  // The block count is the size divided by 1,048,576 and rounded up: 1,049,576 bytes make two
  // blocks, the second holding 1,000.
  const std::int64_t size = 1048576 + 1000;  // two blocks, the last one short
  // Each block is sent 28 bytes longer than its share of the size, so the lengths are 1,048,604
  // and 1,028. The different fill characters let the downloads below show that the blocks were not
  // mixed up.
  std::string first = block(1048604, 'a'), last = block(1000 + 28, 'b');

  auto announce = caller.call(peer, "PUT", share.path("/jobs/" + job), share.peerToken,
                              json{{"ciphertext", "sealed-manifest"}, {"size", size}, {"chunks", 2}});
  ASSERT_EQ(announce.status, 200) << announce.body;
  EXPECT_EQ(parsed(announce), (json{{"ok", true}}));
  // The same announcement again is accepted; another manifest for the id is not.
  EXPECT_EQ(caller.call(peer, "PUT", share.path("/jobs/" + job), share.peerToken,
                        json{{"ciphertext", "sealed-manifest"}, {"size", size}, {"chunks", 2}})
                .status,
            200);
  // Size and block count are unchanged and just the ciphertext differs, so the comparison must
  // cover the manifest text as well. The id stays with the first announcement.
  auto clash = caller.call(peer, "PUT", share.path("/jobs/" + job), share.peerToken,
                           json{{"ciphertext", "other"}, {"size", size}, {"chunks", 2}});
  EXPECT_EQ(clash.status, 409);
  EXPECT_EQ(errorText(clash), "Auftragskennung bereits verwendet.");
  // Block counts must follow from the size.
  for (auto bad : {json{{"ciphertext", "m"}, {"size", size}, {"chunks", 1}},
                   json{{"ciphertext", "m"}, {"size", 0}, {"chunks", 0}},
                   json{{"ciphertext", "m"}, {"size", 1073741825}, {"chunks", 1025}},
                   json{{"ciphertext", "m"}, {"size", 10.5}, {"chunks", 1}},
                   json{{"size", 10}, {"chunks", 1}}}) {
    // A fresh id each time, so that the 400 comes from the manifest and not a 409 from a known
    // job. In the third case 1,025 blocks is the right count for one byte over 1 GiB, so there the
    // size itself is refused; the others have a wrong count, nothing to send, a fraction or no
    // ciphertext.
    EXPECT_EQ(caller.call(peer, "PUT", share.path("/jobs/" + randomNonce()), share.peerToken, bad).status,
              400)
        << bad.dump();
  }

  auto missing = caller.call(peer, "GET", share.path("/jobs/" + job + "/missing"), share.peerToken);
  ASSERT_EQ(missing.status, 200);
  // Despite the name of the path, the reply lists the blocks that have arrived; the peer works out
  // what is left from its own block count.
  EXPECT_EQ(parsed(missing), (json{{"received", json::array()}, {"consumed", false}}));

  // Block rules: numbers, lengths.
  std::string chunks = share.path("/jobs/" + job + "/chunks/");
  // One byte over the 1,028 that the last block must have. The expected length depends on the
  // block number, so a short last block is right and a short earlier one is not.
  EXPECT_EQ(errorText(caller.call(peer, "PUT", chunks + "1", share.peerToken, block(1029, 'b'))),
            "Ungültige Blockgröße.");
  // One byte under the full length of 1,048,604, so the length must match exactly and is not just
  // an upper bound.
  EXPECT_EQ(caller.call(peer, "PUT", chunks + "0", share.peerToken, block(1048603, 'a')).status, 400);
  // Two blocks are numbered 0 and 1, so 2 is the first number outside this job.
  EXPECT_EQ(caller.call(peer, "PUT", chunks + "2", share.peerToken, last).status, 400);
  // 1024 lies outside the numbers 0 to 1023 that the largest job, 1 GiB in 1 MiB blocks, can use.
  EXPECT_EQ(errorText(caller.call(peer, "PUT", chunks + "1024", share.peerToken, last)),
            "Ungültiger Datenblock.");
  // The body has the right length for block 1, so the leading zero is what is refused: a block
  // number has one spelling.
  EXPECT_EQ(caller.call(peer, "PUT", chunks + "01", share.peerToken, last).status, 400);

  // The last block goes first, which shows that blocks may arrive in any order. It also leaves
  // block 0 missing for the commit that follows.
  ASSERT_EQ(caller.call(peer, "PUT", chunks + "1", share.peerToken, last).status, 200);
  // The early commit is refused without harm to the job: the stored block stays listed, and the
  // same call succeeds once block 0 is there.
  auto early = caller.call(peer, "POST", share.path("/jobs/" + job + "/commit"), share.peerToken, "{}");
  EXPECT_EQ(early.status, 409);
  EXPECT_EQ(errorText(early), "Datenblöcke fehlen.");
  // The inner {1} becomes a JSON array with one number, because a braced list turns into an object
  // only if its elements are pairs that start with a string.
  EXPECT_EQ(parsed(caller.call(peer, "GET", share.path("/jobs/" + job + "/missing"), share.peerToken)),
            (json{{"received", {1}}, {"consumed", false}}));

  // Not ready yet: the host sees the job but cannot read its blocks.
  auto list = parsed(caller.call(host, "GET", share.path("/jobs"), share.hostToken));
  ASSERT_EQ(list["jobs"].size(), 1u);
  // ready and consumed are the numbers 0 and 1 in the host's list, whereas consumed is a boolean
  // in the peer's reply above.
  EXPECT_EQ(list["jobs"][0]["ready"], 0);
  // Block 1 is already stored, so the 409 is about the missing commit and not about a missing
  // block.
  EXPECT_EQ(caller.call(host, "GET", chunks + "1", share.hostToken).status, 409);

  ASSERT_EQ(caller.call(peer, "PUT", chunks + "0", share.peerToken, first).status, 200);
  ASSERT_EQ(caller.call(peer, "POST", share.path("/jobs/" + job + "/commit"), share.peerToken, "{}")
                .status,
            200);
  // Committed blocks do not change any more; the identical block is accepted.
  EXPECT_EQ(caller.call(peer, "PUT", chunks + "0", share.peerToken, first).status, 200);
  // The same length as before and different content, so the length check passes and the comparison
  // with the stored block decides.
  auto changed = caller.call(peer, "PUT", chunks + "0", share.peerToken, block(1048604, 'c'));
  EXPECT_EQ(changed.status, 409);
  EXPECT_EQ(errorText(changed), "Widersprüchlicher Datenblock.");

  list = parsed(caller.call(host, "GET", share.path("/jobs"), share.hostToken));
  ASSERT_EQ(list["jobs"].size(), 1u);
  // Compared as a whole object, so the command field that a cancellation adds must be absent here.
  EXPECT_EQ(list["jobs"][0], (json{{"id", job},
                                   {"ciphertext", "sealed-manifest"},
                                   {"size", size},
                                   {"chunks", 2},
                                   {"ready", 1},
                                   {"consumed", 0}}));
  auto download = caller.call(host, "GET", chunks + "0", share.hostToken);
  ASSERT_EQ(download.status, 200);
  EXPECT_EQ(download.headers["content-type"], "application/octet-stream");
  // EXPECT_TRUE on the comparison instead of EXPECT_EQ keeps a failure from printing a megabyte of
  // text. The same holds for the block below.
  EXPECT_TRUE(download.body == first);
  EXPECT_TRUE(caller.call(host, "GET", chunks + "1", share.hostToken).body == last);

  // Reports: the first (not received) keeps the job; received marks it consumed.
  auto report = [&](int revision, bool received, bool terminal) {
    // Sends one report as the host. The ciphertext carries the revision number, so the status list
    // below shows which report was kept.
    return caller.call(host, "PUT", share.path("/jobs/" + job + "/status"), share.hostToken,
                       json{{"ciphertext", "report-" + std::to_string(revision)},
                            {"revision", revision},
                            {"terminal", terminal},
                            {"received", received},
                            {"handedOff", false}});
  };
  // Revision 1 leaves the job as it is; the flag received in the next one is what turns consumed
  // on for the peer and for the host.
  ASSERT_EQ(report(1, false, false).status, 200);
  EXPECT_EQ(parsed(caller.call(peer, "GET", share.path("/jobs/" + job + "/missing"), share.peerToken))["consumed"],
            false);
  ASSERT_EQ(report(2, true, false).status, 200);
  EXPECT_EQ(parsed(caller.call(peer, "GET", share.path("/jobs/" + job + "/missing"), share.peerToken))["consumed"],
            true);
  EXPECT_EQ(parsed(caller.call(host, "GET", share.path("/jobs"), share.hostToken))["jobs"][0]["consumed"], 1);
  // This is the identical block that a committed job would still accept. Once the job is consumed,
  // even that gets 409, so a peer must read consumed before it sends anything again.
  EXPECT_EQ(caller.call(peer, "PUT", chunks + "1", share.peerToken, last).status, 409);
  // A late, older report does not replace the newer one.
  ASSERT_EQ(report(1, false, false).status, 200);
  // The older report was answered with 200 although it was not kept, so a host cannot tell from
  // the status whether its report counted. The higher revision wins, not the last arrival: 1, 2, 1
  // leaves 2.
  auto statuses = parsed(caller.call(peer, "GET", share.path("/statuses"), share.peerToken));
  ASSERT_EQ(statuses["jobs"].size(), 1u);
  EXPECT_EQ(statuses["jobs"][0], (json{{"id", job}, {"revision", 2}, {"ciphertext", "report-2"}}));
  EXPECT_EQ(report(1, false, false).status, 200);
  // terminal, received and handedOff are left out. They have no default and the report is refused,
  // even though its revision would be the newest.
  EXPECT_EQ(caller.call(host, "PUT", share.path("/jobs/" + job + "/status"), share.hostToken,
                        json{{"ciphertext", "x"}, {"revision", 3}})
                .status,
            400);

  // A report for a job the relay never saw (it went directly) still reaches the peer.
  std::string direct = randomNonce();
  ASSERT_EQ(caller.call(host, "PUT", share.path("/jobs/" + direct + "/status"), share.hostToken,
                        json{{"ciphertext", "direct-report"},
                             {"revision", 2},
                             {"terminal", false},
                             {"received", true},
                             {"handedOff", false}})
                .status,
            200);
  // Two status entries but still one job: the report is stored for the peer without creating a job
  // that the host would then try to fetch.
  EXPECT_EQ(parsed(caller.call(peer, "GET", share.path("/statuses"), share.peerToken))["jobs"].size(), 2u);
  EXPECT_EQ(parsed(caller.call(host, "GET", share.path("/jobs"), share.hostToken))["jobs"].size(), 1u);
}

TEST(RelayServer, AJobIdKeepsTheLetterCaseItWasWrittenIn) {
  RelayProcess relay;
  RelayCaller caller(relay);
  RelayTestDevice host, peer;
  Share share = makeShare(caller, host, peer);
  // The same UUID in capitals and, below, in small letters. Announcing with one and uploading with
  // the other tests that lookups ignore case while replies return the first spelling.
  std::string written = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
  std::string lower = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  ASSERT_EQ(caller
                .call(peer, "PUT", share.path("/jobs/" + written), share.peerToken,
                      json{{"ciphertext", "sealed"}, {"size", 5}, {"chunks", 1}})
                .status,
            200);
  // The path has the small letters while the job was announced in capitals; a lookup that compared
  // text exactly would answer 404. The 33 bytes are the announced 5 plus 28.
  ASSERT_EQ(caller
                .call(peer, "PUT", share.path("/jobs/" + lower + "/chunks/0"), share.peerToken,
                      block(33, 'c'))
                .status,
            200);
  ASSERT_EQ(
      caller.call(peer, "POST", share.path("/jobs/" + lower + "/commit"), share.peerToken, "{}")
          .status,
      200);
  auto jobs = parsed(caller.call(host, "GET", share.path("/jobs"), share.hostToken))["jobs"];
  // One entry means that the calls with the other spelling found the announced job and did not
  // start a second one.
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]["id"], written);
  // Shows that the block and the commit sent under the small letters counted for this job.
  EXPECT_EQ(jobs[0]["ready"], 1);
  ASSERT_EQ(caller
                .call(host, "PUT", share.path("/jobs/" + written + "/status"), share.hostToken,
                      json{{"ciphertext", "report"},
                           {"revision", 2},
                           {"terminal", false},
                           {"received", true},
                           {"handedOff", false}})
                .status,
            200);
  auto statuses =
      parsed(caller.call(peer, "GET", share.path("/statuses"), share.peerToken))["jobs"];
  ASSERT_EQ(statuses.size(), 1u);
  // The status list needs its own check, since a host or peer that matches ids as text would not
  // recognise its job in another case.
  EXPECT_EQ(statuses[0]["id"], written);

  // A report for a job the relay never saw keeps its case too.
  std::string direct = "FFFFFFFF-0000-4000-8000-00000000000A";
  ASSERT_EQ(caller
                .call(host, "PUT", share.path("/jobs/" + direct + "/status"), share.hostToken,
                      json{{"ciphertext", "direct"},
                           {"revision", 2},
                           {"terminal", false},
                           {"received", true},
                           {"handedOff", false}})
                .status,
            200);
  statuses = parsed(caller.call(peer, "GET", share.path("/statuses"), share.peerToken))["jobs"];
  ASSERT_EQ(statuses.size(), 2u);
  // The job announced first is entry 0 and the direct report entry 1, so this index relies on the
  // order in which the relay lists them.
  EXPECT_EQ(statuses[1]["id"], direct);
}

TEST(RelayServer, CancellationReachesTheHostAsCommand) {
  RelayProcess relay;
  RelayCaller caller(relay);
  RelayTestDevice host, peer;
  Share share = makeShare(caller, host, peer);
  std::string job = randomNonce();
  // Announced and left without blocks or a commit: a cancellation needs a known job, not a
  // finished upload.
  ASSERT_EQ(caller.call(peer, "PUT", share.path("/jobs/" + job), share.peerToken,
                        json{{"ciphertext", "m"}, {"size", 5}, {"chunks", 1}})
                .status,
            200);
  // A well-formed id without a job gets 404. A report for an unknown job is accepted, but a
  // cancellation is not.
  auto unknown = caller.call(peer, "PUT", share.path("/jobs/" + randomNonce() + "/cancel"),
                             share.peerToken, json{{"ciphertext", "c"}});
  EXPECT_EQ(unknown.status, 404);
  ASSERT_EQ(caller.call(peer, "PUT", share.path("/jobs/" + job + "/cancel"), share.peerToken,
                        json{{"ciphertext", "sealed-cancel"}})
                .status,
            200);
  auto list = parsed(caller.call(host, "GET", share.path("/jobs"), share.hostToken));
  // The host learns of a cancellation by polling its job list; there is no separate call for it.
  // The sealed text arrives unchanged and the job stays listed, still not ready.
  EXPECT_EQ(list["jobs"][0]["command"], "sealed-cancel");
  EXPECT_EQ(list["jobs"][0]["ready"], 0);
}

TEST(RelayServer, ExpiredTransfersAreMarkedAndGone) {
  // The 1 s lifetime applies to both jobs, so the checks up to the second sleep have to run within
  // a second of the announcements. A slower run would find byTime already expired where it must
  // not be.
  RelayProcess relay({"--job-ttl", "1"});
  RelayCaller caller(relay);
  RelayTestDevice host, peer;
  Share share = makeShare(caller, host, peer);
  std::string byControl = randomNonce(), byTime = randomNonce();
  for (const auto& job : {byControl, byTime}) {
    ASSERT_EQ(caller.call(peer, "PUT", share.path("/jobs/" + job), share.peerToken,
                          json{{"ciphertext", "m"}, {"size", 5}, {"chunks", 1}})
                  .status,
              200);
  }
  // The control calls are sent unsigned through the plain client. Expiring one job by command
  // allows an exact check of the expired state without waiting for the clock.
  HttpTestClient control("127.0.0.1", relay.port());
  ASSERT_EQ(control.send("POST", "/test-control/expire", {}, json{{"room", share.room}, {"job", byControl}}.dump())
                .status,
            200);
  // An id without a job is reported as 404, so a mistyped id in a test does not pass for an
  // expiry.
  EXPECT_EQ(control.send("POST", "/test-control/expire", {}, json{{"room", share.room}, {"job", randomNonce()}}.dump())
                .status,
            404);
  auto statuses = parsed(caller.call(peer, "GET", share.path("/statuses"), share.peerToken));
  ASSERT_EQ(statuses["jobs"].size(), 2u);
  // Matched by id and not by position, so the check does not depend on the order of the list.
  for (const auto& item : statuses["jobs"]) {
    if (item["id"] == byControl) {
      EXPECT_EQ(item["expired"], 1);
    } else {
      // An unexpired job lacks the field altogether instead of carrying a 0, so readers have to
      // test for its presence.
      EXPECT_FALSE(item.contains("expired"));
    }
  }
  // 33 bytes is the right length for a job of 5, which leaves the expiry as the ground. The 410
  // tells the peer that the id was known and is over.
  auto gone = caller.call(peer, "PUT", share.path("/jobs/" + byControl + "/chunks/0"), share.peerToken,
                          block(33, 'x'));
  EXPECT_EQ(gone.status, 410);
  EXPECT_EQ(errorText(gone), "Übertragung abgelaufen.");
  // For a cancellation an expired job counts as unknown, so the answer is 404 where an upload gets
  // 410.
  EXPECT_EQ(caller.call(peer, "PUT", share.path("/jobs/" + byControl + "/cancel"), share.peerToken,
                        json{{"ciphertext", "c"}})
                .status,
            404);

  // The other one expires by time (job TTL of 1 s).
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  statuses = parsed(caller.call(peer, "GET", share.path("/statuses"), share.peerToken));
  for (const auto& item : statuses["jobs"]) {
    if (item["id"] == byTime) {
      EXPECT_EQ(item["expired"], 1);
    }
  }
  // The host's list drops expired jobs, while the peer's status list marks them, so the peer can
  // learn what became of its upload.
  EXPECT_EQ(parsed(caller.call(host, "GET", share.path("/jobs"), share.hostToken))["jobs"].size(), 0u);
}

TEST(RelayServer, CapabilityConnectionTestAndSignals) {
  // The short lifetime is for the last step; the signal checks before it have to finish within a
  // second of the packet being written.
  RelayProcess relay({"--signal-ttl", "1"});
  RelayCaller caller(relay);
  RelayTestDevice host, peer;
  Share share = makeShare(caller, host, peer);

  // Until the host publishes something, the peer gets 200 with revision 0 and no ciphertext, so it
  // can poll without treating this as an error.
  EXPECT_EQ(parsed(caller.call(peer, "GET", share.path("/capability"), share.peerToken)),
            (json{{"revision", 0}}));
  ASSERT_EQ(caller.call(host, "PUT", share.path("/capability"), share.hostToken,
                        json{{"ciphertext", "sealed-capability"}, {"revision", 7}})
                .status,
            200);
  auto capability = parsed(caller.call(peer, "GET", share.path("/capability"), share.peerToken));
  EXPECT_EQ(capability["ciphertext"], "sealed-capability");
  EXPECT_EQ(capability["revision"], 7);
  // lastSeen is not part of what the host sent; the relay adds it. The tolerance of 5 s allows for
  // the time between the calls, and both sides are compared as double.
  EXPECT_NEAR(capability["lastSeen"].get<double>(), static_cast<double>(RelayTestDevice::now()), 5);

  // Connection test: nothing pending, request, host sees it, answer, peer reads it.
  EXPECT_EQ(caller.call(host, "GET", share.path("/connection-test"), share.hostToken).status, 404);
  // With no test pending the two sides get different answers: the host a 404, the peer an empty
  // object.
  EXPECT_EQ(parsed(caller.call(peer, "GET", share.path("/connection-test"), share.peerToken)), json::object());
  std::string request = randomNonce();
  ASSERT_EQ(caller.call(peer, "PUT", share.path("/connection-test"), share.peerToken,
                        json{{"requestID", request}, {"ciphertext", "sealed-request"}})
                .status,
            200);
  EXPECT_EQ(parsed(caller.call(host, "GET", share.path("/connection-test"), share.hostToken)),
            (json{{"requestID", request}, {"ciphertext", "sealed-request"}}));
  // The peer gets the id without a ciphertext until an answer exists. That is how it sees that its
  // request is still waiting, and its own request text is not sent back.
  EXPECT_EQ(parsed(caller.call(peer, "GET", share.path("/connection-test"), share.peerToken)),
            (json{{"requestID", request}}));
  // The answer must name the pending request, so a late answer to an older test cannot be taken
  // for the current one. The refusal leaves the request pending for the correct answer below.
  EXPECT_EQ(caller.call(host, "PUT", share.path("/connection-test/response"), share.hostToken,
                        json{{"requestID", randomNonce()}, {"ciphertext", "a"}})
                .status,
            404);
  ASSERT_EQ(caller.call(host, "PUT", share.path("/connection-test/response"), share.hostToken,
                        json{{"requestID", request}, {"ciphertext", "sealed-answer"}})
                .status,
            200);
  // The ciphertext is now the host's answer; the peer tells the waiting state from the finished
  // one by whether the field is there.
  EXPECT_EQ(parsed(caller.call(peer, "GET", share.path("/connection-test"), share.peerToken)),
            (json{{"requestID", request}, {"ciphertext", "sealed-answer"}}));
  // Answering takes the request away from the host, so it does not handle it twice, while the peer
  // can still read the result.
  EXPECT_EQ(caller.call(host, "GET", share.path("/connection-test"), share.hostToken).status, 404);

  // Signals: empty is {}, the last packet written is read, it expires.
  auto empty = caller.call(host, "GET", share.path("/signal/peer"), share.hostToken);
  // An empty mailbox is a 200 with {} and not a 404, so both sides can poll it without error
  // handling.
  ASSERT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "{}");
  std::string session = randomNonce();
  ASSERT_EQ(caller.call(peer, "PUT", share.path("/signal/peer"), share.peerToken,
                        json{{"session", session}, {"ciphertext", "offer"}})
                .status,
            200);
  // The refused packet must not replace the stored one: the read below still returns the first
  // session.
  EXPECT_EQ(caller.call(peer, "PUT", share.path("/signal/peer"), share.peerToken,
                        json{{"session", "not-a-uuid"}, {"ciphertext", "offer"}})
                .status,
            400);
  EXPECT_EQ(parsed(caller.call(host, "GET", share.path("/signal/peer"), share.hostToken)),
            (json{{"session", session}, {"ciphertext", "offer"}}));
  // Reading does not empty the mailbox.
  EXPECT_EQ(parsed(caller.call(host, "GET", share.path("/signal/peer"), share.hostToken))["session"], session);
  // The two mailboxes are separate: what the peer wrote into its own does not show up in the one
  // it reads.
  EXPECT_EQ(caller.call(peer, "GET", share.path("/signal/host"), share.peerToken).body, "{}");
  // 300 ms more than the lifetime of 1 s. Afterwards the mailbox reads exactly as if nothing had
  // been written.
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  EXPECT_EQ(caller.call(host, "GET", share.path("/signal/peer"), share.hostToken).body, "{}");
}

TEST(RelayServer, DeletedRoomAnswers404) {
  RelayProcess relay;
  RelayCaller caller(relay);
  RelayTestDevice host, peer;
  Share share = makeShare(caller, host, peer);
  // share.path() without an argument is the room itself, so this removes the room along with the
  // tokens and jobs in it.
  auto deleted = caller.call(host, "DELETE", share.path(), share.hostToken);
  ASSERT_EQ(deleted.status, 200);
  EXPECT_EQ(parsed(deleted), (json{{"ok", true}}));
  // The peer's token was valid a moment ago, yet the answer is 404 and not 403. A client can
  // therefore tell a room that is gone from access that was refused.
  EXPECT_EQ(caller.call(peer, "GET", share.path("/capability"), share.peerToken).status, 404);
  // Deleting twice is not repeatable in the way binding is: the second call gets 404, which a
  // client that lost the first reply has to expect.
  EXPECT_EQ(caller.call(host, "DELETE", share.path(), share.hostToken).status, 404);
  EXPECT_EQ(errorText(caller.call(host, "GET", share.path("/jobs"), share.hostToken)), "Raum nicht gefunden.");
}

TEST(RelayServer, SignatureRefusals) {
  RelayProcess relay({"--replay-window", "60"});
  RelayCaller caller(relay);
  RelayTestDevice device, other;
  // The raw client is used because caller.call builds a correct signature each time, while these
  // cases need the headers in hand to alter them before sending.
  const auto& client = caller.client();
  std::string path = "/v2/devices/enroll";
  std::string token = enrolmentToken();

  auto signedHeaders = [&](SignedParts parts) { return device.headers(parts); };
  // Signed for the replay check at the end but with the time taken here, so all the cases in
  // between have to finish within the 60 s window. Otherwise the first use would already be
  // refused as stale.
  SignedParts good{"POST", path, "{}", token, RelayTestDevice::now(), randomNonce()};

  // send is called in the loop below and not when the table is built, so the time and nonce are
  // fresh for each case. The lambdas hold references to the locals of this test, which outlive the
  // loop.
  struct Case {
    std::string name;
    std::function<HttpReply()> send;
    std::string error;
  };
  // Signs a complete request and then takes out one header, so everything else about it is
  // correct. The name has to be spelled exactly as headers() writes it, or nothing is removed.
  auto without = [&](const std::string& header) {
    auto headers = signedHeaders({"POST", path, "{}", token, RelayTestDevice::now(), randomNonce()});
    std::erase_if(headers, [&](const auto& each) { return each.first == header; });
    return client.send("POST", path, headers, "{}");
  };
  // The change is made after signing, which is the point: headers and body then no longer agree
  // with what was signed. change is a generic parameter, so each case can pass its own lambda.
  auto tampered = [&](auto change) {
    SignedParts parts{"POST", path, "{}", token, RelayTestDevice::now(), randomNonce()};
    auto headers = signedHeaders(parts);
    std::string body = "{}";
    change(headers, body);
    return client.send("POST", path, headers, body);
  };
  // Overwrites an existing header and does nothing if the name is not found; in that case the
  // request would pass and the case would fail with a 200.
  auto setHeader = [](auto& headers, const std::string& name, const std::string& value) {
    for (auto& each : headers) {
      if (each.first == name) each.second = value;
    }
  };
  std::vector<Case> cases = {
      {"unsigned", [&] { return client.send("POST", path, {{"Authorization", "Bearer " + token}}, "{}"); },
       "Signatur fehlt."},
      {"no authorization", [&] { return without("Authorization"); }, "Zugangsdaten fehlen."},
      {"no signature", [&] { return without("X-KV-Signature"); }, "Signatur fehlt."},
      {"no nonce", [&] { return without("X-KV-Nonce"); }, "Signatur fehlt."},
      {"body changed",
       [&] { return tampered([](auto&, std::string& body) { body = "{ }"; }); },
       "Prüfsumme des Inhalts stimmt nicht."},
      {"body hash of another body",
       [&] {
         // The hash is brought in line with the new body, so the checksum test passes and the
         // signature is what catches the change. In the case before this one the hash was left
         // alone and the checksum refused it.
         return tampered([&](auto& headers, std::string& body) {
           body = "{ }";
           setHeader(headers, "X-KV-Body-Hash", sha256Hex(body));
         });
       },
       "Signatur ist ungültig."},
      {"token changed",
       [&] { return tampered([&](auto& headers, std::string&) { setHeader(headers, "Authorization", "Bearer x" + token); }); },
       "Signatur ist ungültig."},
      {"other key",
       [&] { return tampered([&](auto& headers, std::string&) { setHeader(headers, "X-KV-Public-Key", other.publicKey()); }); },
       "Signatur ist ungültig."},
      {"time changed",
       [&] {
         // One second lies well inside the 60 s window, so the refusal comes from the signature
         // and shows that the time is covered by it.
         return tampered([&](auto& headers, std::string&) {
           setHeader(headers, "X-KV-Time", std::to_string(RelayTestDevice::now() - 1));
         });
       },
       "Signatur ist ungültig."},
      {"nonce not a UUID",
       [&] {
         // Here the signature fits the nonce; it is the form of the nonce that is refused, with
         // the same text as a bad signature.
         auto headers = signedHeaders({"POST", path, "{}", token, RelayTestDevice::now(), "nonce"});
         return client.send("POST", path, headers, "{}");
       },
       "Signatur ist ungültig."},
      {"stale time",
       [&] {
         // Signed correctly with the old time, 120 s against a window of 60, so only the window
         // can refuse it.
         auto headers = signedHeaders({"POST", path, "{}", token, RelayTestDevice::now() - 120, randomNonce()});
         return client.send("POST", path, headers, "{}");
       },
       "Anfragezeit liegt außerhalb des erlaubten Fensters."},
      {"future time",
       [&] {
         // The window works in both directions: a time ahead of the relay's clock is refused like
         // one behind it.
         auto headers = signedHeaders({"POST", path, "{}", token, RelayTestDevice::now() + 120, randomNonce()});
         return client.send("POST", path, headers, "{}");
       },
       "Anfragezeit liegt außerhalb des erlaubten Fensters."},
      {"path signed encoded",
       [&] {
         // The signed path is the decoded one.
         auto headers = signedHeaders({"POST", "/v2/devices/%65nroll", "{}", token, RelayTestDevice::now(), randomNonce()});
         // %65 is the letter e, so this reaches the enrolment path, but the signature was made
         // over the undecoded text. A client must sign the path as it reads after decoding.
         return client.send("POST", "/v2/devices/%65nroll", headers, "{}");
       },
       "Signatur ist ungültig."},
  };
  for (const auto& each : cases) {
    auto reply = each.send();
    // All of these are 401, unlike the 403 for a wrong token or role: the request itself could not
    // be accepted as coming from the key.
    EXPECT_EQ(reply.status, 401) << each.name;
    EXPECT_EQ(errorText(reply), each.error) << each.name;
  }

  // A percent-encoded path signed in its decoded form passes.
  auto decoded = signedHeaders({"POST", path, "{}", token, RelayTestDevice::now(), randomNonce()});
  // The counterpart to the last case: the same encoded path on the wire, signed in decoded form.
  // It also shows that the refusals above left this key usable.
  EXPECT_EQ(client.send("POST", "/v2/devices/%65nroll", decoded, "{}").status, 200);

  // Replay: the same signed request twice.
  auto headers = signedHeaders(good);
  // Enrolling twice is allowed in itself, so the second answer can only differ because the nonce
  // was seen before.
  EXPECT_EQ(client.send("POST", path, headers, "{}").status, 200);
  auto replay = client.send("POST", path, headers, "{}");
  EXPECT_EQ(replay.status, 401);
  EXPECT_EQ(errorText(replay), "Anfrage wurde bereits verwendet.");
  // The same nonce under another key is that key's own.
  EXPECT_EQ(client.send("POST", path, other.headers(good), "{}").status, 200);
}

TEST(RelayServer, LimitsOnBodiesIdsAndHoldings) {
  // Three limits at once: makeShare below takes the single room, two jobs fill the job limit, and
  // 3,000,000 bytes hold two full blocks but not three.
  RelayProcess relay({"--max-rooms", "1", "--max-jobs-per-room", "2", "--max-room-bytes", "3000000"});
  RelayCaller caller(relay);
  RelayTestDevice host, peer;
  Share share = makeShare(caller, host, peer);

  // A body over 4 MiB is refused before it is read.
  std::string head = "PUT " + share.path("/capability") +
                     " HTTP/1.1\r\nHost: x\r\nContent-Length: 4194305\r\n\r\n";
  auto oversize = caller.client().raw(head + std::string(4194305, 'x'));
  // The head carries no signature at all, yet the answer is 413 and not 401: the declared length,
  // one byte over 4,194,304, is judged first.
  EXPECT_EQ(oversize.status, 413);
  EXPECT_EQ(errorText(oversize), "Inhalt ist zu groß.");
  // Exactly 4 MiB is read (and then refused as not JSON).
  EXPECT_EQ(caller.call(host, "PUT", share.path("/capability"), share.hostToken, std::string(4194304, 'x'))
                .status,
            400);

  EXPECT_EQ(errorText(caller.call(host, "GET", "/v2/rooms/not-a-room/jobs", share.hostToken)),
            "Ungültige Kennung.");
  // 123 is not in UUID form, so it is refused as a bad id with 400 and not looked up, which would
  // give 404.
  EXPECT_EQ(caller.call(peer, "PUT", share.path("/jobs/123"), share.peerToken,
                        json{{"ciphertext", "m"}, {"size", 5}, {"chunks", 1}})
                .status,
            400);
  EXPECT_EQ(caller.call(peer, "PUT", share.path("/connection-test"), share.peerToken,
                        json{{"requestID", "x"}, {"ciphertext", "q"}})
                .status,
            400);

  // Rooms: one at most.
  auto full = caller.call(host, "POST", "/v2/rooms", enrolmentToken(), "{}");
  // The host is enrolled and sends the valid token, so the limit is what refuses. A full relay is
  // a 503; the quota of a single device is a 429 in the attack tests.
  EXPECT_EQ(full.status, 503);
  EXPECT_EQ(errorText(full), "Vermittler ist ausgelastet.");

  // Jobs: two per room.
  std::string a = randomNonce(), b = randomNonce();
  // The two announcements add up to 6 MiB, twice the room's byte limit, and are accepted:
  // announced sizes do not count, stored blocks do.
  for (const auto& job : {a, b}) {
    ASSERT_EQ(caller.call(peer, "PUT", share.path("/jobs/" + job), share.peerToken,
                          json{{"ciphertext", "m"}, {"size", 3 * 1048576}, {"chunks", 3}})
                  .status,
              200);
  }
  EXPECT_EQ(caller.call(peer, "PUT", share.path("/jobs/" + randomNonce()), share.peerToken,
                        json{{"ciphertext", "m"}, {"size", 5}, {"chunks", 1}})
                .status,
            429);
  // Bytes: about 3 MB per room; the third block does not fit.
  std::string full1 = block(1048604, 'z');
  EXPECT_EQ(caller.call(peer, "PUT", share.path("/jobs/" + a + "/chunks/0"), share.peerToken, full1).status, 200);
  // Two blocks of 1,048,604 make 2,097,208 bytes, still below 3,000,000. A third would bring
  // 3,145,812.
  EXPECT_EQ(caller.call(peer, "PUT", share.path("/jobs/" + a + "/chunks/1"), share.peerToken, full1).status, 200);
  // The third block goes to the other job, which holds nothing yet. The refusal therefore shows
  // that the bytes are counted for the room and not for the job.
  auto noRoom = caller.call(peer, "PUT", share.path("/jobs/" + b + "/chunks/0"), share.peerToken, full1);
  EXPECT_EQ(noRoom.status, 507);
  EXPECT_EQ(errorText(noRoom), "Speicher des Vermittlers ist voll.");

  // Deleting the room frees everything: a new room can be made and filled.
  ASSERT_EQ(caller.call(host, "DELETE", share.path(), share.hostToken).status, 200);
  // With --max-rooms 1 this succeeds only if the deleted room no longer counts. The devices stay
  // enrolled across the deletion, and the repeated enrolment in createRoom is accepted.
  Share second = makeShare(caller, host, peer);
  std::string c = randomNonce();
  ASSERT_EQ(caller.call(peer, "PUT", second.path("/jobs/" + c), second.peerToken,
                        json{{"ciphertext", "m"}, {"size", 2 * 1048576}, {"chunks", 2}})
                .status,
            200);
  EXPECT_EQ(caller.call(peer, "PUT", second.path("/jobs/" + c + "/chunks/0"), second.peerToken, full1).status, 200);
  EXPECT_EQ(caller.call(peer, "PUT", second.path("/jobs/" + c + "/chunks/1"), second.peerToken, full1).status, 200);
}

TEST(RelayServer, MalformedRequestsGetClearRefusals) {
  RelayProcess relay;
  // The requests are written as raw text because they break the syntax that an ordinary client
  // call would keep to.
  HttpTestClient client("127.0.0.1", relay.port());
  struct Case {
    std::string request;
    int status;
  };
  // Each request has one flaw and a status of its own kind: 505 for the HTTP version, 411 for a
  // chunked body without a length, 431 for a head that is too long. Two differing lengths are a
  // 400, as it would be unclear where the body ends, and so are %zz, which is no hexadecimal
  // number, and %00, which decodes to a zero byte.
  std::vector<Case> cases = {
      {"GARBAGE\r\n\r\n", 400},
      {"GET /health HTTP/2.0\r\n\r\n", 505},
      {"GET health HTTP/1.1\r\n\r\n", 400},
      {"GET /health HTTP/1.1\r\nBad Header\r\n\r\n", 400},
      {"GET /health HTTP/1.1\r\n folded: x\r\n\r\n", 400},
      {"PUT /health HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 411},
      {"PUT /health HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
      {"PUT /health HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"GET /v2/rooms/%zz HTTP/1.1\r\n\r\n", 400},
      {"GET /v2/rooms/%00 HTTP/1.1\r\n\r\n", 400},
      {"GET /health HTTP/1.1\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\n", 431},
  };
  for (const auto& each : cases) {
    // The request is cut to 60 characters in the message, as one of them is over 20,000 long.
    EXPECT_EQ(client.raw(each.request).status, each.status) << each.request.substr(0, 60);
  }
  // Keep-alive: two requests on one connection, both answered.
  auto two = client.raw("GET /health HTTP/1.1\r\nHost: x\r\n\r\nGET /health HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(two.status, 200);
  // The search starts at position 10, past the beginning of the first status line at 0, so it can
  // match only a second reply on the same connection. The second request asks for the connection
  // to be closed, which ends the exchange.
  EXPECT_NE(two.received.find("HTTP/1.1 200", 10), std::string::npos);
  // A request with "Expect: 100-continue" whose body came along is simply answered.
  auto proceed = client.raw("PUT /health HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  // The 405 is for PUT on /health and is the final answer here; the client had already sent the
  // body and did not wait to be asked for it.
  EXPECT_EQ(proceed.status, 405);
}

TEST(RelayServer, ContinueAndTimeBounds) {
  // Both limits are set to a second so that the stalled requests at the end are cut off quickly.
  RelayProcess relay({"--idle-timeout", "1", "--request-timeout", "1"});
  HttpTestClient client("127.0.0.1", relay.port());
  // The body is asked for with "100 Continue" and then answered.
  auto proceed = client.withContinue(
      "PUT /health HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\nConnection: close\r\n\r\n",
      "{}");
  // rfind with position 0 tests for a prefix: the interim reply must be the very first thing
  // received. The status checked next is that of the final reply after it.
  EXPECT_EQ(proceed.received.rfind("HTTP/1.1 100 Continue\r\n\r\n", 0), 0u);
  EXPECT_EQ(proceed.status, 405);
  // A body too large gets no "100 Continue", only the refusal.
  auto refused = client.withContinue(
      "PUT /health HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5000000\r\n\r\n", "");
  // 5,000,000 is over the limit of 4,194,304. Starting with 413 means that no interim reply came
  // before it, so the client is spared sending the body.
  EXPECT_EQ(refused.received.rfind("HTTP/1.1 413", 0), 0u);

  // A head that never ends, and a body that never comes, are cut off.
  for (const char* stalled : {"GET /health HTTP/1.1\r\nHost: x\r\n",
                              "PUT /health HTTP/1.1\r\nContent-Length: 10\r\n\r\n{}"}) {
    // steady_clock is used because a change of the system time must not distort the measured wait.
    auto start = std::chrono::steady_clock::now();
    auto reply = client.raw(stalled);
    auto waited = std::chrono::steady_clock::now() - start;
    // A status of 0 stands for a connection that ended without a reply: the relay closes stalled
    // requests without an error message.
    EXPECT_EQ(reply.status, 0) << stalled;
    // The lower bound lies a little under the 1 s limit to allow for timer inaccuracy and proves
    // that the relay did wait. The upper one is wide so that a slow machine does not fail the
    // test.
    EXPECT_GE(waited, std::chrono::milliseconds(900)) << stalled;
    EXPECT_LT(waited, std::chrono::seconds(10)) << stalled;
  }
  // The relay still answers.
  EXPECT_EQ(client.send("GET", "/health").status, 200);
}

TEST(RelayServer, RequestLogFaultsAndCleanStop) {
  RelayProcess relay;
  RelayCaller caller(relay);
  RelayTestDevice host, peer;
  Share share = makeShare(caller, host, peer);
  HttpTestClient control("127.0.0.1", relay.port());

  std::string mailbox = share.path("/signal/peer");
  // Three writes with this exact path, counted again in the log check below; changing the number
  // here means changing it there.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(caller.call(peer, "PUT", mailbox, share.peerToken, json{{"session", randomNonce()}, {"ciphertext", "o"}})
                  .status,
              200);
  }
  // Injected faults: a status for the next two matching requests, then a drop.
  ASSERT_EQ(control.send("POST", "/test-control/faults", {}, json{{"method", "GET"}, {"path", "/signal/"}, {"status", 502}, {"count", 2}}.dump())
                .status,
            200);
  // The fault names a part of the path, "/signal/", and the method GET, so this mailbox read
  // matches it. With a count of 2, this call and the next are hit and the third goes through.
  EXPECT_EQ(caller.call(host, "GET", mailbox, share.hostToken).status, 502);
  EXPECT_EQ(errorText(caller.call(host, "GET", mailbox, share.hostToken)), "Testfehler.");
  EXPECT_EQ(caller.call(host, "GET", mailbox, share.hostToken).status, 200);
  ASSERT_EQ(control.send("POST", "/test-control/faults", {}, json{{"path", "/capability"}, {"drop", true}}.dump()).status,
            200);
  // Without a count the fault applies once. A drop closes the connection with no reply, which the
  // client shows as status 0, and the next call is answered normally.
  EXPECT_EQ(caller.call(peer, "GET", share.path("/capability"), share.peerToken).status, 0);
  EXPECT_EQ(caller.call(peer, "GET", share.path("/capability"), share.peerToken).status, 200);
  ASSERT_EQ(control.send("POST", "/test-control/faults", {}, json{{"path", "/capability"}, {"count", 5}}.dump()).status, 200);
  // Five faults are pending at this point and none has been used up. The capability call after the
  // deletion succeeds only if all of them are gone.
  ASSERT_EQ(control.send("DELETE", "/test-control/faults").status, 200);
  EXPECT_EQ(caller.call(peer, "GET", share.path("/capability"), share.peerToken).status, 200);

  // Taken after the last signed call, since the counts below work on this copy and would miss
  // anything later.
  std::string log = relay.logText();
  // The call that fetches the log is not in the log itself, so both texts can be equal.
  EXPECT_EQ(control.send("GET", "/test-control/log").body, log);
  // Counts occurrences by searching again one character after each hit.
  auto count = [&](const std::string& line) {
    std::size_t n = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  // The line break at the end ties the status to the end of the line, so an entry with more text
  // after the status would not be counted.
  EXPECT_EQ(count("PUT " + mailbox + " 200\n"), 3u);
  // Injected replies are logged with the status the client received, so the two faults appear here
  // and the later 200 does not.
  EXPECT_EQ(count("GET " + mailbox + " 502\n"), 2u);
  // A dropped request has no status, so the word drop takes its place in the log.
  EXPECT_EQ(count("GET " + share.path("/capability") + " drop\n"), 1u);
  EXPECT_EQ(count("GET /health"), 0u);
  EXPECT_EQ(count("test-control"), 0u);
  // Never a token, a signature or a body.
  EXPECT_EQ(log.find(share.hostToken), std::string::npos);
  EXPECT_EQ(log.find(share.peerToken), std::string::npos);
  EXPECT_EQ(log.find(enrolmentToken()), std::string::npos);
  EXPECT_EQ(log.find(host.publicKey()), std::string::npos);
  EXPECT_EQ(log.find("offer"), std::string::npos);

  // Stopping returns the exit code, and 0 means that the relay ended in an orderly way after the
  // faults and dropped connections above.
  EXPECT_EQ(relay.stop(), 0);
}

TEST(RelayServer, TestControlNeedsItsFlagAndLoopback) {
  // The unauthenticated control interface never faces a network; tokens too short are refused.
  for (const char* arguments : {" --listen 0.0.0.0:0 --test-control",
                                " --listen 127.0.0.1:0 --enrollment-token short"}) {
    // A relay that did start would run on, so timeout ends it after 5 s and reports 124. That is
    // not the expected 1, so the test fails instead of hanging.
    std::string command = "timeout 5 " + RelayProcess::executable() + arguments + " >/dev/null 2>&1";
    // system() returns a wait status and not the exit code itself, hence the two macros in the
    // check below.
    int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << arguments;
  }
}

}  // namespace
}  // namespace kv::test

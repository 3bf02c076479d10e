#include "records/RelayAddress.h"

#include <gtest/gtest.h>

#include "records/TransferError.h"

TEST(RelayAddress, Table) {
  struct Case {
    const char* url;
    bool accepted;
  } cases[] = {
      // https: any host and port, path empty or "/"
      {"https://relay.example.org", true},
      {"https://relay.example.org/", true},
      {"https://relay.example.org:8443/", true},
      {"https://10.0.0.7:1", true},
      {"https://[2001:db8::1]:443/", true},
      {"HTTPS://Relay.Example.org/", true},  // the parser folds scheme and host
      {"https://relay.example.org/v1", false},
      {"https://relay.example.org//", false},
      {"https://relay.example.org/?", false},
      {"https://relay.example.org/?a=b", false},
      {"https://relay.example.org/#top", false},
      {"https://relay.example.org#", false},
      {"https://user@relay.example.org/", false},
      {"https://user:secret@relay.example.org/", false},
      {"https://@relay.example.org/", false},
      // http only for this computer
      {"http://localhost", true},
      {"http://localhost:8080/", true},
      {"http://127.0.0.1:1/", true},
      {"http://[::1]:5000", true},
      {"http://LOCALHOST:80/", true},
      {"http://127.0.0.2/", false},
      {"http://127.1/", false},
      {"http://[0:0:0:0:0:0:0:1]/", false},
      {"http://localhost./", false},
      {"http://localhost.example.org/", false},
      {"http://relay.example.org/", false},
      {"http://localhost:8080/path", false},
      {"http://localhost@relay.example.org/", false},
      {"http://relay.example.org@localhost/", false},
      // no host, other schemes, not a URL
      {"https://", false},
      {"https:///", false},
      {"https:relay.example.org", false},
      {"ftp://relay.example.org/", false},
      {"ws://localhost/", false},
      {"file:///tmp/relay", false},
      {"relay.example.org", false},
      {"", false},
      {"https://relay example.org/", false},
      {" https://relay.example.org/", false},
  };
  for (const auto& c : cases) {
    if (c.accepted) {
      EXPECT_NO_THROW(kv::RelayAddress::validate(c.url)) << c.url;
    } else {
      try {
        kv::RelayAddress::validate(c.url);
        ADD_FAILURE() << "accepted " << c.url;
      } catch (const kv::TransferError& e) {
        EXPECT_STREQ(e.what(),
                     "Der Vermittler benötigt HTTPS. HTTP ist nur für lokale Tests erlaubt.");
      }
    }
  }
}

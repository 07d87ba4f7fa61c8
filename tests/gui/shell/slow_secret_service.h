#pragma once
// A secret service of our own on the session bus that answers late: it speaks
// the freedesktop Secret Service protocol (plain sessions, search, secrets,
// delete) for the entries it is given, and holds every answer until
// `delay_ms` after it started. While it lives, libsecret in this process talks
// to it instead of the desktop's keyring (SECRET_SERVICE_BUS_NAME); the
// keyring is back after it ends.
#include <map>
#include <memory>
#include <string>

namespace moravel::test {

class SlowSecretService {
public:
    // entries: account -> secret, all under `service`.
    SlowSecretService(std::string service, std::map<std::string, std::string> entries, int delay_ms);
    ~SlowSecretService();
    SlowSecretService(const SlowSecretService&) = delete;
    SlowSecretService& operator=(const SlowSecretService&) = delete;

    bool running() const;
    // The entries held now (a delete removes one).
    std::map<std::string, std::string> entries() const;
    // Calls answered so far.
    int answered() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace moravel::test

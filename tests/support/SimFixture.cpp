/*
 * Gives a test its own simulator and points the library's settings at it. The constructor sets the
 * overrides; SetUp makes the password, starts the simulator and appends its certificate to the CA
 * file; TearDown stops it, removes the file and clears the overrides. The main and the extra
 * simulators go through the same helpers, so they share the credentials and one CA file. The
 * connected fixture builds on this by joining a facade to the running simulator.
 */
#include "SimFixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "OracleVMSettings.h"
#include "SettingsStore.h"
#include "SimState.h"
#include "TempFiles.h"

namespace ovmtest {
namespace {

constexpr int kStartAttempts = 8;

std::string RandomHex(size_t digits) {
  static const char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string text;
  for (size_t i = 0; i < digits; ++i) {
    text += kHex[random() % 16];
  }
  return text;
}

}  // namespace

std::string UniqueLoopbackAddress() {
  // The pid (below 32768 here) picks x.y; a per-process counter picks z, so
  // live addresses never repeat within a process. x starts at 1, so the
  // address is never 127.0.0.1.
  static std::atomic<unsigned> counter{0};
  const unsigned pid = static_cast<unsigned>(getpid()) % 32768;
  const unsigned call = counter++;
  // Pid 1000 gives x = 1 + 3 and y = 232, so the first call returns 127.4.232.1.
  const unsigned x = 1 + pid / 256;
  const unsigned y = pid % 256;
  const unsigned z = 1 + call % 254;
  return "127." + std::to_string(x) + "." + std::to_string(y) + "." + std::to_string(z);
}

std::vector<std::string> VariantsOfEnvironment() {
  std::vector<std::string> names;
  const char* given = std::getenv("OVMSIM_VARIANTS");
  const std::string text = given != nullptr ? given : "";
  for (size_t begin = 0; begin < text.size();) {
    // The last name has no comma after it: npos is cut to the text's size, and begin then passes
    // the end. Empty names are dropped, so "a,,b" gives a and b.
    const size_t end = std::min(text.find(',', begin), text.size());
    if (end > begin) names.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return names;
}

ovmsim::Options SimFixture::OwnOptions() const {
  ovmsim::Options options;
  options.variants = VariantsOfEnvironment();
  options.address = UniqueLoopbackAddress();
  options.port = 7002;
  options.user = user_;
  options.password = password_;
  return options;
}

SimFixture::SimFixture() : caFile_(MakeTempFile("ovmtest-ca")) {
  // Before any member of a derived fixture is made: a facade reads its
  // settings when it is made. The certificate goes into the file at SetUp,
  // before any Connect.
  SettingsStore::SetOverride(OracleVMSettingKeys::kSection, OracleVMSettingKeys::kCACertFile,
                             caFile_);
  SettingsStore::SetOverride(OracleVMSettingKeys::kSection,
                             OracleVMSettingKeys::kJobPollIntervalSecs, "0");
}

void SimFixture::SetUp() {
  password_ = RandomHex(24);
  ASSERT_FALSE(caFile_.empty()) << "cannot make a temporary CA file";

  ovmsim::Options options = OwnOptions();
  // Kept for comparison: an address that Customize leaves alone may be swapped for a fresh one,
  // one that it changes may not.
  const std::string given = options.address;
  Customize(options);
  sim_ = StartOn(options, options.address == given);
  // Turns StartOn's non-fatal failure into a fatal one, which is what StartSimulator looks for.
  ASSERT_TRUE(sim_ != nullptr);
  // StartOn works on a copy of the options and may have moved to another address, so the host
  // comes from the simulator.
  host_ = sim_->options().address;
  TrustCertificate(sim_->CertificatePem());

  SettingsStore::SetOverride(OracleVMSettingKeys::kSection, OracleVMSettingKeys::kCACertFile,
                             caFile_);
  SettingsStore::SetOverride(OracleVMSettingKeys::kSection,
                             OracleVMSettingKeys::kJobPollIntervalSecs, "0");
}

bool SimFixture::StartSimulator(int jobPolls) {
  SimFixture::SetUp();  // not the derived SetUp, which calls this
  if (HasFatalFailure()) {
    return false;
  }
  sim_->SetJobPolls(jobPolls);
  return true;
}

void SimFixture::TearDown() {
  if (sim_) {
    sim_->Stop();
  }
  if (!caFile_.empty()) {
    std::remove(caFile_.c_str());
  }
  SettingsStore::ClearOverrides();
}

std::vector<std::string> SimFixture::RequestPaths() const {
  static const char kRestRoot[] = "/ovm/core/wsapi/rest/";
  std::vector<std::string> paths;
  for (const auto& request : sim_->Requests()) {
    std::string target = request.target;
    // Cuts the root only at the start of the target; sizeof counts the closing zero, hence the -
    // 1. "/ovm/core/wsapi/rest/Vm" becomes "Vm", and other targets stay whole.
    if (target.rfind(kRestRoot, 0) == 0) {
      target.erase(0, sizeof(kRestRoot) - 1);
    }
    paths.push_back(target);
  }
  return paths;
}

// Needs SetUp to have run, since the password is made there. The caller owns the result; TearDown
// stops only sim_.
std::unique_ptr<ovmsim::Simulator> SimFixture::StartExtraSimulator(
    const std::function<void(ovmsim::Options&)>& customize) {
  ovmsim::Options options = OwnOptions();
  const std::string given = options.address;
  if (customize) {
    customize(options);
  }
  auto extra = StartOn(options, options.address == given);
  if (extra) {
    TrustCertificate(extra->CertificatePem());
  }
  return extra;
}

std::unique_ptr<ovmsim::Simulator> SimFixture::StartOn(ovmsim::Options options, bool ownAddress) {
  std::string error;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    // Each try makes a new simulator, because the address is handed over at construction.
    auto simulator = std::make_unique<ovmsim::Simulator>(options);
    if (simulator->Start(&error)) {
      return simulator;
    }
    if (!ownAddress) {
      break;  // the test chose the address: no other will do
    }
    options.address = UniqueLoopbackAddress();
  }
  ADD_FAILURE() << "the simulator does not start: " << error;
  return nullptr;
}

void SimFixture::TrustCertificate(const std::string& pem) {
  // Appends, so that the certificates of simulators started earlier stay in the file.
  std::ofstream out(caFile_, std::ios::binary | std::ios::app);
  out << pem;
  EXPECT_TRUE(out.good()) << "cannot write the CA file";
}

void ConnectedFacadeFixture::SetUp() {
  if (!StartSimulator(1)) {
    return;
  }
  ASSERT_TRUE(facade.Connect(host(), user(), password())) << facade.GetConnectError();
  // RequestPaths then shows only what the test itself causes.
  sim().ClearRequests();
}

std::string ConnectedFacadeFixture::IdOf(const std::string& type, const std::string& name) const {
  return SimIdOf(sim(), type, name);
}

boost::json::object ConnectedFacadeFixture::Doc(const std::string& type,
                                                const std::string& id) const {
  boost::json::object document;
  EXPECT_TRUE(sim().inventory().Get(type, id, &document)) << type << "/" << id;
  return document;
}

}  // namespace ovmtest

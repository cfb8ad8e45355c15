// A simulator per test on an address of its own (127.x.y.z, port 7002), with
// its certificate trusted through "sOracleVMCACertFile" and job polls that do
// not sleep. Derive from SimFixture and override Customize to change the
// simulator's options before it starts.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LibraryNames.h"
#include "OracleVMWrapper.h"
#include "Simulator.h"

namespace ovmtest {

// Under AddressSanitizer freed memory waits in quarantine and every byte
// has shadow memory: peaks then say nothing about the library, and a limit
// on the address space leaves no room for the shadow.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPeaksMeasurable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPeaksMeasurable = false;
#else
constexpr bool kPeaksMeasurable = true;
#endif
#else
constexpr bool kPeaksMeasurable = true;
#endif

// A loopback address 127.x.y.z unique to this process and call, never
// 127.0.0.1.
std::string UniqueLoopbackAddress();

// The variants every fixture's simulator plays unless a test sets others:
// the comma-separated names of OVMSIM_VARIANTS (ctest's "variants" runs set
// it), none when it is not set.
std::vector<std::string> VariantsOfEnvironment();

class SimFixture : public ::testing::Test {
 protected:
  // Trusts the certificate file and makes job polls not sleep, before a
  // derived fixture's members (a facade reads its settings when made).
  SimFixture();
  void SetUp() override;
  void TearDown() override;
  virtual void Customize(ovmsim::Options& options) { (void)options; }
  // SetUp, then jobs that end at their jobPolls-th poll; false when the
  // simulator did not start (the failure is recorded), and the test's own
  // SetUp should return.
  bool StartSimulator(int jobPolls);

  ovmsim::Simulator& sim() { return *sim_; }
  const ovmsim::Simulator& sim() const { return *sim_; }
  const std::string& host() const { return host_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  const std::string& caFile() const { return caFile_; }

  // The targets of the requests since the last clear, after the REST root.
  std::vector<std::string> RequestPaths() const;

  // Another simulator on another address, same user and password, its
  // certificate added to the CA file. Null (with a test failure) when it
  // cannot start.
  std::unique_ptr<ovmsim::Simulator> StartExtraSimulator(
      const std::function<void(ovmsim::Options&)>& customize = nullptr);

 private:
  // A fresh loopback address on port 7002, with the fixture's credentials.
  ovmsim::Options OwnOptions() const;
  // Starts on fresh addresses until one binds; false (with a test failure) otherwise.
  std::unique_ptr<ovmsim::Simulator> StartOn(ovmsim::Options options, bool ownAddress);
  void TrustCertificate(const std::string& pem);

  std::unique_ptr<ovmsim::Simulator> sim_;
  std::string host_;
  std::string user_ = "admin";
  std::string password_;
  std::string caFile_;
};

// A simulator whose jobs end at their first poll and a facade connected to
// it, the requests of the connect cleared.
class ConnectedFacadeFixture : public SimFixture {
 protected:
  void SetUp() override;
  // The id of the first object of a type with that name ("" when none).
  std::string IdOf(const std::string& type, const std::string& name) const;
  // The simulator's document of the object (a test failure when none).
  boost::json::object Doc(const std::string& type, const std::string& id) const;

  OracleVMSDKWrapper::COracleVMWrapper facade;
};

}  // namespace ovmtest

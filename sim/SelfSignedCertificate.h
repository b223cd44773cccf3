// A certificate for a server that has none: an EC P-256 key and a certificate signed by it
// for the server's listen addresses (as address names) and localhost, so a client told to
// trust that one file verifies the server by whichever of them it connects to.
#pragma once
#include <string>
#include <vector>

struct SelfSignedCertificate {
  std::string certFile;     // PEM certificate
  std::string keyFile;      // PEM private key, readable by its owner only
  std::string fingerprint;  // SHA-256 of the certificate, as AB:CD:...
};

// Makes and writes both files into directory (created when missing). Raises
// std::runtime_error with the cause when a step fails.
SelfSignedCertificate MakeSelfSignedCertificate(const std::vector<std::string>& addresses,
                                                const std::string& directory);

// The directory used when none is named: the program's state directory, else the temporary one.
std::string DefaultCertificateDirectory();

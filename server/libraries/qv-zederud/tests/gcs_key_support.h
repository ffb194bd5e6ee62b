#pragma once
#include <memory>
#include <string>

#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace gcs_key_support {

// A service account key's JSON around an RSA key made for the test, for tests
// that build GCS clients without contacting a store.
inline std::string service_account_key() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!key || !bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return "";
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return nlohmann::json{{"type", "service_account"},
                        {"client_email", "tester@qv-test.iam.gserviceaccount.com"},
                        {"private_key", std::string(data, static_cast<std::size_t>(size))}}
      .dump();
}

}  // namespace gcs_key_support

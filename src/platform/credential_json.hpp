#pragma once
// The JSON form both credential stores keep an item in: {"secret": ...,
// "user": ...}.
#include "base/json_value.hpp"
#include "base/json_writer.hpp"
#include "base/result.hpp"
#include "platform/credential_store.hpp"

namespace vantrel::platform {

void write_credential(base::json::Writer& w, const StoredCredential& credential);
base::Status read_credential(const base::json::Value& v, StoredCredential& out);

}  // namespace vantrel::platform

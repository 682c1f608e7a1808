#pragma once
// The replies of the site commands, compact, every key every time, an
// absent value as null.
#include <span>
#include <string>

#include "site/account.hpp"
#include "site/site_records.hpp"

namespace vantrel::commands {

// {"email","site","unreachable","kept","signingIn"}
std::string account_status_json(const site::AccountStatus& status);
// [{"id","title","documentName","uploadDate","lastOpened"}]
std::string site_scores_json(std::span<const site::SiteScore> scores);
// {"divisions","exercises","demos"}
std::string catalog_json(const site::Catalog& catalog);
// {"progress","goals"}
std::string progress_json(const site::Progress& progress);
// {"speed","improved"}
std::string saved_json(const site::Saved& saved);
// {"saved","rejected"}: the SessionsSaved reply.
std::string sessions_saved_json(const site::Practised& practised);

}  // namespace vantrel::commands

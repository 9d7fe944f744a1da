// The results schema, one for both engines, created and upgraded by
// numbered migrations that the tool applies itself; the schema_version
// table lists those applied.
#pragma once

#include "results/database.h"

namespace mmi_results {

// The newest schema this build knows.
int latest_schema_version();

// Brings the database to the latest schema, in one transaction, however
// many processes open it at once. Throws database_error, also for a
// database made by a newer mmi-results.
void migrate(database& db);

// The version the database is at (0: none yet).
int schema_version(database& db);

}  // namespace mmi_results

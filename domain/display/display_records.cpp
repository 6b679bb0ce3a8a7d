/*
 * Checks a session field by field and stops at the first failure; preset, status and generation
 * are not checked here.
 */
#include "domain/display/display_records.h"

#include "domain/display/display_url.h"

namespace halvo::display {

Status validate_session(const DisplaySession& session) {
  HALVO_TRY_STATUS(validate_identity(session.id.size(), kViewIdLabel));
  HALVO_TRY_STATUS(validate_project(session.project));
  HALVO_TRY_STATUS(validate_display_url(session.url));
  HALVO_TRY_STATUS(validate_message(session.message));
  HALVO_TRY_STATUS(validate_expiration(session.expires_at));
  return {};
}

}  // namespace halvo::display

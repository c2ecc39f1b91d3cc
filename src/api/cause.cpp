/*
 * Picks the short German phrase for one failed GET, or none. A set size flag decides first, then
 * the libcurl code; a failed connect is refined by its errno and a failed certificate check by
 * OpenSSL's result. No state is kept, so the phrase depends on the outcome alone.
 */
#include "api/cause.hpp"

#include <cerrno>

namespace kr::api {
namespace {

// OpenSSL's verification results (X509_V_ERR_*), as libcurl reports them.
constexpr long CERT_NOT_YET_VALID = 9;
constexpr long CERT_HAS_EXPIRED = 10;
constexpr long HOSTNAME_MISMATCH = 62;

std::string connect_cause(long os_errno) {
  switch (os_errno) {
    case ECONNREFUSED:
      return "Verbindung abgelehnt";
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
      return "Netzwerk nicht erreichbar";
    case ETIMEDOUT:
      return "Zeitüberschreitung beim Verbindungsaufbau";
    // Also met with 0, the value Outcome holds when no errno was recorded.
    default:
      return "Verbindung nicht möglich";
  }
}

std::string certificate_cause(const Outcome& outcome) {
  switch (outcome.verify_result) {
    case CERT_HAS_EXPIRED:
      return "Zertifikat des Servers abgelaufen";
    case CERT_NOT_YET_VALID:
      return "Zertifikat des Servers noch nicht gültig";
    case HOSTNAME_MISMATCH:
      return "Zertifikat gilt für einen anderen Servernamen";
    default:
      break;
  }
  // libcurl checks the name itself, after OpenSSL found the chain good.
  if (outcome.verify_result == 0 && outcome.description.find("name") != std::string::npos)
    return "Zertifikat gilt für einen anderen Servernamen";
  // Other nonzero results end here, as does 0 when the description lacks "name".
  return "Zertifikat des Servers nicht vertrauenswürdig";
}

}  // namespace

std::optional<std::string> german_cause(const Outcome& outcome) {
  // Outranks the code: with CURLE_RECV_ERROR set as well, the user still reads of the size, not of
  // a broken connection.
  if (outcome.body_too_large) return "Antwort zu groß";
  switch (outcome.code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "Servername nicht gefunden";
    case CURLE_COULDNT_CONNECT:
      return connect_cause(outcome.os_errno);
    case CURLE_PEER_FAILED_VERIFICATION:
      return certificate_cause(outcome);
    case CURLE_SSL_CONNECT_ERROR:
      return "TLS-Verbindung fehlgeschlagen";
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return "Verbindung vorzeitig beendet";
    case CURLE_TOO_MANY_REDIRECTS:
      return "Zu viele Weiterleitungen";
    default:
      // CURLE_OPERATION_TIMEDOUT lands here, and so does CURLE_OK: an empty result is no sign of
      // success.
      return std::nullopt;
  }
}

}  // namespace kr::api

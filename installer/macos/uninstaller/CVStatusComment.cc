/*
 * Turns a status code into fixed text through one switch; CVUninstaller::RemoveProxySettings puts
 * the result in its log line when the proxy update returns nonzero.
 */
#include "CVStatusComment.h"

#include "platform/NetworkPreferences.h"

std::string CVStatusComment(int32_t status) {
  switch (status) {
    case platform::kNetworkStatusOK:
      return "no error";
    case platform::kNetworkStatusParam:
      return "error in user parameter list";
    case platform::kNetworkStatusFailed:
      return "network preferences operation failed";
    case platform::kNetworkStatusAccess:
      return "permission denied";
    case platform::kNetworkStatusNoKey:
      return "no such key in the network preferences";
    case platform::kNetworkStatusNoSession:
      return "network preferences session not opened";
    case platform::kNetworkStatusNoConfigFile:
      return "network preferences file not found";
    case platform::kNetworkStatusMaxLink:
      return "too many links in the network preferences";
  }
  // A status that matches no case lands here and keeps its signed decimal number, so an unlisted
  // -5 gives "unknown status -5".
  return "unknown status " + std::to_string(status);
}

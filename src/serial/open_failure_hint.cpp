/*
 * Builds the sentences shown when a port will not open, from the kind of error and the PortFacts
 * gathered elsewhere; nothing here touches a device. UnableToOpenPortText joins the sentence with
 * the hint it asks of the PortCatalog, and the Linux catalog in turn comes back to OpenFailureHint
 * and SharedPortLine for its wording. No state is kept between calls.
 */
#include "serial/open_failure_hint.h"

#include "core/texts.h"
#include "serial/port_catalog.h"

namespace qd {

namespace {

std::string JoinHolders(const std::vector<std::string>& holders)
{
    std::string out;
    for (size_t i = 0; i < holders.size(); ++i)
        out += (i == 0 ? "" : ", ") + holders[i];
    return out;
}

std::string AccessHint(const PortFacts& f)
{
    // The order of these tests matters: ownerOnly comes first because advice to join a group would
    // be useless there, and listedInGroup comes before the last case so that a member is told to
    // log in again, not to run usermod.
    if (!f.ownerOnly.empty())
        return "Permission denied on " + f.device + ". Only " + f.ownerOnly +
               " may use it: no group has access to it,\n"
               "so joining one does not help. Ask the administrator to give the port to the dialout group.";
    if (f.group.empty())
        return "Access to " + f.device + " was denied. Another program may hold it, or this account may not use it.";
    if (f.listedInGroup)
        return "Permission denied on " + f.device + ". You are in the " + f.group +
               " group, but this session started before you joined it: log out and in again.";
    return "Permission denied on " + f.device + ". Serial ports belong to the " + f.group +
           " group: add yourself with\n"
           "    sudo usermod -aG " + f.group + " $USER\n"
           "then log out and in again.";
}

} // namespace

std::string OpenFailureHint(OpenError::Kind kind, const PortFacts& f)
{
    switch (kind) {
    case OpenError::Kind::AccessDenied:
        return AccessHint(f);
    case OpenError::Kind::Busy:
        if (!f.holders.empty())
            return f.device + " is in use by another program: " + JoinHolders(f.holders) +
                   ". Close it and try again.";
        return f.device + " is in use by another program. Close the program that holds it (a terminal or a serial "
                          "monitor) and try again.";
    case OpenError::Kind::NotFound: {
        const std::string hint = f.device + " does not exist. ";
        if (f.presentPorts.empty())
            return hint + "No serial ports were found: check that the cable or USB adapter is plugged in.";
        return hint + "The serial ports on this computer:\n" + f.presentPorts;
    }
    // Other kinds rest on the system's own words, so systemMessage should be filled for them.
    default:
        return f.device + " cannot be used as a serial port: " + f.systemMessage + ".";
    }
}

std::string SharedPortLine(const std::string& device, const std::vector<std::string>& holders)
{
    if (holders.empty())
        return std::string();
    std::string who;
    // The test for the first name comes before the one for the last, so a single holder gets no "
    // and ". Three holders a, b and c give "a, b and c also have". The line ends without a full
    // stop, which the caller adds.
    for (size_t i = 0; i < holders.size(); ++i)
        who += (i == 0 ? "" : i + 1 == holders.size() ? " and " : ", ") + holders[i];
    return who + (holders.size() == 1 ? " also has " : " also have ") + device +
           " open and may be taking the unit's replies";
}

std::string UnableToOpenPortNamed(int port, const std::string& label)
{
    std::string s = text::UnableToOpenPort(port);
    const std::string com = "COM" + std::to_string(port);
    // Only the last "COMn" is replaced, so the rest of the sentence, trailing spaces included,
    // stays as it is: port 5 with label "ttyUSB0" changes just "COM5".
    const size_t at = s.rfind(com);
    if (at != std::string::npos && !label.empty() && label != com)
        s.replace(at, com.size(), label);
    return s;
}

std::string UnableToOpenPortText(PortCatalog& ports, int port, const OpenError& error)
{
    const std::string sentence = UnableToOpenPortNamed(port, ports.Label(port));
    const std::string hint = ports.OpenFailureHint(port, error);
    return hint.empty() ? sentence : sentence + "\n\n" + hint;
}

} // namespace qd

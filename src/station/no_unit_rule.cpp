#include "station/no_unit_rule.h"

#include "serial/network_port.h"

namespace qd::station {

UnitEnd ClassifyEnd(const RunResult& r, bool answered, int unitsBefore, const NoUnitRule& rule)
{
    if (answered)
        return UnitEnd::Unit;
    if (r.m_End == RunEnd::Interrupted && rule.m_StopWhileWaiting)
        return UnitEnd::NoUnit;
    if (r.m_End == RunEnd::PortLost && rule.m_PortGoneWhileWaiting)
        return UnitEnd::NoUnitNoted;
    if (r.m_End == RunEnd::PortUnavailable && rule.m_PortGoneWhileWaiting &&
        (unitsBefore > 0 || rule.m_OpenFailureIsNoUnit))
        return UnitEnd::NoUnitNoted;
    return UnitEnd::Unit;
}

bool ConnectionLost(const RunResult& r, const std::string& device, bool connectedBefore, const NoUnitRule& rule)
{
    if (!rule.m_ReconnectNetwork || !IsNetworkPortName(device))
        return false;
    if (r.m_End == RunEnd::PortLost)
        return true;
    return r.m_End == RunEnd::PortUnavailable && r.m_OpenError.kind == OpenError::Kind::Network &&
           !r.m_OpenError.stopped && connectedBefore;
}

} // namespace qd::station

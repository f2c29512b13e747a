// The devices a port component lists, by the names it shows.
#pragma once

#include <string>
#include <vector>

template <class Port>
std::vector<std::string> NamesOf(const Port& port) {
    std::vector<std::string> v;
    for (int i = 0; i < port.NumDevs(); ++i) v.emplace_back(port.FDevCaps[i].szPname);
    return v;
}

// The index of the device shown as `name`, or -1.
template <class Port>
int IndexOfName(const Port& port, const std::string& name) {
    for (int i = 0; i < port.NumDevs(); ++i)
        if (name == port.FDevCaps[i].szPname) return i;
    return -1;
}

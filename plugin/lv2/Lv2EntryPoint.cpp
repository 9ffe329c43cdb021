// The LV2 binary's entry point: JUCE's plug-in descriptor, with a state restore that lets JUCE
// decode only a "StateString" that StateStringCheck accepts. JUCE's own entry point is built
// under the name kelvraJuceLv2Descriptor (cmake/KelvraLv2.cmake); the UI entry point is JUCE's.
//
// Everything else is JUCE's as it is: instances stay JUCE's own handles, so the UI, which the
// host gives the plug-in instance through instance-access, reaches the same object.

#include "plugin/StateStringCheck.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#ifndef JucePlugin_LV2URI
#error "JucePlugin_LV2URI must name the plug-in"
#endif

extern "C" const LV2_Descriptor* kelvraJuceLv2Descriptor (uint32_t index);

namespace
{
/** The host's numbers for the state key and for a string value, per instance. */
struct StateUrids
{
    LV2_URID stateString = 0;
    LV2_URID atomString = 0;
};

std::mutex instancesLock;
std::map<LV2_Handle, StateUrids> instances;

const LV2_Descriptor& juceDescriptor() { return *kelvraJuceLv2Descriptor (0); }

const LV2_State_Interface* juceStateInterface()
{
    return static_cast<const LV2_State_Interface*> (juceDescriptor().extension_data (LV2_STATE__interface));
}

const LV2_URID_Map* findMap (const LV2_Feature* const* features)
{
    for (auto* feature = features; feature != nullptr && *feature != nullptr; ++feature)
        if (std::strcmp ((*feature)->URI, LV2_URID__map) == 0)
            return static_cast<const LV2_URID_Map*> ((*feature)->data);

    return nullptr;
}

LV2_Handle instantiate (const LV2_Descriptor* descriptor, double sampleRate, const char* bundlePath,
                        const LV2_Feature* const* features)
{
    auto* handle = juceDescriptor().instantiate (descriptor, sampleRate, bundlePath, features);
    const auto* map = findMap (features);

    if (handle != nullptr && map != nullptr)
    {
        const auto key = std::string (JucePlugin_LV2URI) + ":StateString";
        const StateUrids urids { map->map (map->handle, key.c_str()), map->map (map->handle, LV2_ATOM__String) };
        const std::lock_guard<std::mutex> lock (instancesLock);
        instances[handle] = urids;
    }

    return handle;
}

void cleanup (LV2_Handle handle)
{
    {
        const std::lock_guard<std::mutex> lock (instancesLock);
        instances.erase (handle);
    }

    juceDescriptor().cleanup (handle);
}

/** The host's retrieve function, seen through the check: a state string that fails it is
    reported as absent, so the plug-in keeps its settings and room, as for any unreadable state. */
struct CheckedRetrieve
{
    LV2_State_Retrieve_Function retrieve;
    LV2_State_Handle handle;
    StateUrids urids;

    static const void* call (LV2_State_Handle self, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        const auto& checked = *static_cast<const CheckedRetrieve*> (self);
        const auto* value = checked.retrieve (checked.handle, key, size, type, flags);

        if (value == nullptr || key != checked.urids.stateString)
            return value;

        if (*type != checked.urids.atomString
            || ! StateStringCheck::isReadable (static_cast<const char*> (value), *size))
            return nullptr;

        return value;
    }
};

LV2_State_Status save (LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle storeHandle, uint32_t flags,
                       const LV2_Feature* const* features)
{
    return juceStateInterface()->save (handle, store, storeHandle, flags, features);
}

LV2_State_Status restore (LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle retrieveHandle,
                          uint32_t flags, const LV2_Feature* const* features)
{
    StateUrids urids;

    {
        const std::lock_guard<std::mutex> lock (instancesLock);
        const auto found = instances.find (handle);

        if (found == instances.end())
            return LV2_STATE_ERR_UNKNOWN;

        urids = found->second;
    }

    CheckedRetrieve checked { retrieve, retrieveHandle, urids };
    return juceStateInterface()->restore (handle, CheckedRetrieve::call, &checked, flags, features);
}

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface stateInterface { save, restore };

    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return &stateInterface;

    return juceDescriptor().extension_data (uri);
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0)
        return nullptr;

    static const LV2_Descriptor descriptor = []
    {
        auto copy = juceDescriptor();
        copy.instantiate = instantiate;
        copy.cleanup = cleanup;
        copy.extension_data = extensionData;
        return copy;
    }();

    return &descriptor;
}

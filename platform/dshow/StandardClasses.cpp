/*
 * Gives the registry's add callback six pairs of a CLSID and its factory: the filter graph
 * manager, the system clock, the system device enumerator, InfTee, the file writer and the
 * asynchronous file reader.
 */
#include "platform/dshow/StandardClasses.h"

#include "platform/dshow/DeviceEnumerator.h"
#include "platform/dshow/FilterGraph.h"
#include "platform/dshow/MediaGuids.h"
#include "platform/dshow/SystemClock.h"
#include "platform/dshow/filters/AsyncFileSource.h"
#include "platform/dshow/filters/FileWriter.h"
#include "platform/dshow/filters/InfTee.h"

void RegisterStandardClasses(const std::function<void(REFCLSID, ClassFactory)>& add)
{
    add(CLSID_FilterGraph, CreateComObject<CFilterGraph>);
    add(CLSID_SystemClock, CreateSystemClockObject);
    add(CLSID_SystemDeviceEnum, CreateSystemDeviceEnum);
    add(CLSID_InfTee, CreateInfTee);
    add(CLSID_FileWriter, CreateFileWriter);
    add(CLSID_AsyncReader, CreateAsyncFileSource);
}

// The processor's instrument library: scanning the folders, the programs,
// loading on the load thread, the missing-sample search and the About box.

#include "CKLV.h"

#include "CKLVParameters.h"
#include "CKLVGUI.h"
#include "CPlayerGUI.h"

#include "InstrumentLibrary.h"
#include "PluginIdentity.h"
#include "PluginState.h"
#include "VoiceStream.h"
#include "platform/Platform.h"

namespace
{
constexpr int loadingTimerId = 2;
} // namespace

void CKLV::setInstrumentFolder(const juce::String& folders)
{
    // The folders are read without the lock; the new library takes the old
    // one's place in one step.
    juce::StringArray files = scanInstrumentFiles(folders);
    juce::HashMap<juce::String, juce::String> names { 101 };
    for (const auto& path : files)
    {
        std::string name;
        const bool readable = KInstrument::readFileHeader(path.toStdString(), false, name) != 0 || ! name.empty();
        names.set(path, readable ? CPlayerGUI::textFrom(name) : juce::String());
    }
    {
        const juce::ScopedLock lock(libraryLock);
        instrumentFiles.swapWith(files);
        instrumentNames.swapWith(names);
    }
    loadedIndex = -1;
    instrumentFolder = folders;

    if (getNumPrograms() > 0)
        loadInstrument(0, {}, {}, false);
}

void CKLV::chooseInstrumentFolder(const juce::String& folders)
{
    setInstrumentFolder(folders);
    if (getNumPrograms() == 0)
        return;
    settings->setValue(instrumentFolderKey(), folders);
    settings->saveIfNeeded();
}

juce::StringArray CKLV::libraryFiles() const
{
    const juce::ScopedLock lock(libraryLock);
    return instrumentFiles;
}

juce::String CKLV::libraryName(const juce::String& path) const
{
    const juce::ScopedLock lock(libraryLock);
    return instrumentNames[path];
}

juce::String CKLV::requestedPath() const
{
    const juce::ScopedLock lock(libraryLock);
    return requestedInstrument;
}

juce::String CKLV::loadedInstrumentPath() const
{
    const juce::ScopedLock lock(instrumentPathLock);
    return loadedInstrument;
}

int CKLV::getNumPrograms()
{
    const juce::ScopedLock lock(libraryLock);
    return instrumentFiles.size();
}

int CKLV::getCurrentProgram()
{
    const auto loaded = loadedInstrumentPath();
    const juce::ScopedLock lock(libraryLock);
    const int index = instrumentFiles.indexOf(loaded);
    return index >= 0 ? index : 0;
}

void CKLV::setCurrentProgram(int index)
{
    loadInstrument(index, {}, {}, false);
}

const juce::String CKLV::getProgramName(int index)
{
    const juce::ScopedLock lock(libraryLock);
    if (index < 0 || index >= instrumentFiles.size())
        return {};
    return instrumentNames[instrumentFiles[index]];
}

void CKLV::loadInstrument(int index, juce::String path, const juce::MemoryBlock& state, bool restoring, bool reload)
{
    // A relative path (from a state block or a caller) is taken against the
    // current folder, so the instrument's samples and the saved state agree.
    path = juce::String::fromUTF8(platform::absolutePath(path.toStdString()).c_str());
    {
        const juce::ScopedLock lock(libraryLock);
        if (index < 0 || index >= instrumentFiles.size() || path.isNotEmpty())
        {
            const int found = instrumentFiles.indexOf(path);
            if (found >= 0)
                index = found;
        }
        if (index >= 0 && index < instrumentFiles.size() && path.isEmpty())
            path = instrumentFiles[index];
    }

    // A restore in progress is what a host saving meanwhile gets back; its job
    // clears it when done. Any other load supersedes it.
    int restoreSerial = 0;
    {
        const juce::ScopedLock lock(instrumentPathLock);
        if (restoring)
            restoreSerial = pendingSerial;
        else
            pendingState.reset();
    }

    // What the host or the panel sets from now on wins over what the load
    // or restore brings.
    const uint32_t postMark = engine.settings().postMark();
    bool newRequest = false;
    {
        const juce::ScopedLock lock(libraryLock);
        newRequest = path.isNotEmpty() && (path != requestedInstrument || reload);
        if (newRequest)
            requestedInstrument = path;
    }
    if (newRequest)
    {
        std::string vendor;
        const uint32_t colour = KInstrument::readFileHeader(path.toStdString(), true, vendor);
        // The running load, if any, stops at its next step (its progress
        // report says so); jobs still waiting go. Nobody waits here: the new
        // job runs as soon as the load thread is free.
        const int request = ++loadRequests;
        isLoading = true;
        loadFraction.store(-1.0f, std::memory_order_relaxed); // busy until the load reports progress

        prepareEditorForLoad(colour);

        loadPool.removeAllJobs(false, 0);
        loadPool.addJob([this, path, index, state, restoreSerial, request, postMark]
                        { runLoadJob(path, index, state, restoreSerial, request, postMark); });
    }
    else if (restoring && state.getSize() > 0)
    {
        loadPool.addJob([this, state, restoreSerial, postMark]
        {
            applyState(state, postMark);
            publishEngineValues();
            finishRestore(restoreSerial);
            postLoadFinished(true, {});
        });
    }
    else if (restoring)
    {
        finishRestore(restoreSerial); // nothing to do: the instrument is already the one requested
    }
}

void CKLV::runLoadJob(juce::String path, int index, juce::MemoryBlock state, int restoreSerial, int request,
                      uint32_t keepPostsAfter)
{
    runningLoad.store(request);
    if (request != loadRequests.load())
        return; // a later request replaced this one before it began
    // The wait cursor belongs to the message thread (JUCE's cursor state is
    // not guarded): it is shown and hidden there, in the order asked.
    juce::MessageManager::callAsync([] { juce::MouseCursor::showWaitCursor(); });
    suspendProcessing(true);

    // The instrument about to be replaced, with its settings as they are now
    // (taken while no block renders: MIDI controllers write settings on the
    // audio thread): what a host saving during the load gets.
    const juce::String previous = loadedInstrumentPath();
    if (previous.isNotEmpty())
    {
        juce::MemoryBlock before;
        const auto shown = shownSwitchPositions(*this);
        engine.withGroupsIfIdle([&](KInstrument& idle) { before = makeStateBlock(previous, idle, shown); });
        const juce::ScopedLock lock(instrumentPathLock);
        lastState.swapWith(before);
    }

    {
        const juce::ScopedLock lock(instrumentPathLock);
        loadingInstrument = path;
    }
    ++loadsStarted; // the folders are walked anew for this load's missing samples
    // The file as this load reads it: a rebuild written while it loads is a
    // change the watcher still has to see.
    const std::string stamp = platform::fileStateStamp(path.toStdString());
    const bool loaded = engine.loadFile(path.toStdString(), keepPostsAfter);
    const bool cancelled = request != loadRequests.load();
    lastLoadSucceeded = loaded;
    // The host's note-offs do not reach a suspended processor: the keys it
    // held are shown released, as the new instrument plays none of them.
    for (auto& key : hostKeys)
        key.store(0, std::memory_order_relaxed);
    suspendProcessing(false);
    juce::MessageManager::callAsync([] { juce::MouseCursor::hideWaitCursor(); });
    if (cancelled)
    {
        // The load that replaced this one finishes the story; nothing of
        // this one is reported, and its restore stays pending for the next.
        postLoadFinished(true, path);
        return;
    }

    if (lastLoadSucceeded)
    {
        {
            const juce::ScopedLock lock(instrumentPathLock);
            loadedInstrument = path;
            loadedIndex = index;
        }
        applyState(state, keepPostsAfter);
        publishEngineValues();
    }
    const bool succeeded = lastLoadSucceeded;
    isLoading = false;
    if (request != loadRequests.load())
        isLoading = true; // a later request is on its way (it counts before it says so)
    finishRestore(restoreSerial);
    postLoadFinished(succeeded, path, stamp);
}

void CKLV::finishRestore(int restoreSerial)
{
    const juce::ScopedLock lock(instrumentPathLock);
    if (restoreSerial != 0 && restoreSerial == pendingSerial)
        pendingState.reset();
}

void CKLV::postLoadFinished(bool succeeded, const juce::String& path, const std::string& stamp)
{
    if (closing)
        return;
    // Never waits for the message thread: the destructor may be blocking it
    // while it waits for this job to end.
    juce::WeakReference<CKLV> self(this);
    juce::MessageManager::callAsync([self, succeeded, path, stamp]
    {
        if (auto* processor = self.get(); processor != nullptr && ! processor->closing)
            processor->completeLoad(succeeded, path, stamp);
    });
}

void CKLV::prepareEditorForLoad(juce::uint32 colour)
{
    // The overlay shows in the instrument's colour if the load lasts a second.
    // A host restoring its state off the message thread gets there by message.
    const auto prepare = [this, colour]
    {
        if (auto* editor = dynamic_cast<CKLVGUI*>(getActiveEditor()))
            editor->prepareLoadingOverlay(colour);
    };
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        prepare();
        return;
    }
    juce::WeakReference<CKLV> self(this);
    juce::MessageManager::callAsync([self, prepare]
    {
        if (self.get() != nullptr && ! self->closing)
            prepare();
    });
}

void CKLV::completeLoad(bool succeeded, const juce::String& path, const std::string& stamp)
{
    // A host without a run loop for the plug-in destroys it from another
    // thread than this one: the destructor waits for a completion under way.
    const juce::ScopedLock completing(completionLock);
    if (closing)
        return;
    sampleIndexes.clear(); // the load's searches are over: what they walked is let go
    bool superseded = false;
    {
        // A later load or restore is on its way: it finishes the story (the
        // overlay stays up for it, and its own completion rebuilds the panel).
        const juce::ScopedLock lock(instrumentPathLock);
        superseded = isLoading || pendingState.getSize() > 0;
    }

    auto* editor = dynamic_cast<CKLVGUI*>(getActiveEditor());
    if (! superseded)
    {
        if (editor != nullptr)
        {
            editor->loadFinished();
            if (lastLoadSucceeded)
                editor->instrumentLoaded();
        }
        if (succeeded)
            instrumentWatcher.loaded(path, stamp); // what plays is the file as the load read it
        // Hosts hear of every finished load: the program and the state they
        // would save have changed (VST3 hosts see the plug-in as modified,
        // VST2 hosts get a display update). The load job has published the
        // parameter values the engine now plays. A host that has not prepared
        // the plug-in yet may still be setting it up on another thread (a
        // VST3 wrapper's controller then changes under our feet): it reads
        // everything once it is done anyway.
        if (hostPrepared.load())
            updateHostDisplay(ChangeDetails().withParameterInfoChanged(true).withProgramChanged(true).withNonParameterStateChanged(true));
    }
    if (! succeeded)
        instrumentWatcher.failed();
    // A failed load is reported even when another one has followed it.
    if (! succeeded && editor != nullptr)
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::NoIcon, pluginName,
                                               "Unable to load this instrument: " + path, "OK");
}

void CKLV::applyState(const juce::MemoryBlock& state, std::optional<uint32_t> keepPostsAfter)
{
    if (state.getSize() == 0)
        return;
    // Restoring rewrites the active-group list, which the audio thread walks:
    // no block renders meanwhile. The panel and host parameters write groups
    // while they hold them: the restore waits for them to let go.
    const bool wasSuspended = isSuspended();
    suspendProcessing(true);
    engine.withGroupsWhenFree([&](KInstrument& free) { applyStateSettings(free, state, keepPostsAfter); });
    if (! wasSuspended)
        suspendProcessing(false);
}

void CKLV::getStateInformation(juce::MemoryBlock& destination)
{
    {
        // A state restored but not yet in place is saved as it was given.
        const juce::ScopedLock lock(instrumentPathLock);
        if (pendingState.getSize() > 0)
        {
            destination.append(pendingState.getData(), pendingState.getSize());
            return;
        }
    }

    juce::MemoryBlock block;
    const juce::String path = loadedInstrumentPath();
    const auto shown = shownSwitchPositions(*this);
    if (isLoading.load() || ! engine.withGroupsIfIdle([&](KInstrument& idle) { block = makeStateBlock(path, idle, shown); }))
    {
        // A load is rebuilding the groups: the previous instrument as it was
        // when the load began (an empty path when there was none).
        const juce::ScopedLock lock(instrumentPathLock);
        block = lastState.getSize() > 0 ? lastState : juce::MemoryBlock(1, true);
    }
    destination.append(block.getData(), block.getSize());
}

void CKLV::setStateInformation(const void* data, int size)
{
    StateBlock block;
    if (! readStateBlock(data, size, block) || block.instrumentPath.isEmpty())
        return;
    {
        const juce::ScopedLock lock(instrumentPathLock);
        pendingState.replaceAll(data, (size_t) size);
        ++pendingSerial;
    }
    // The host sees the restored values at once (it may read them back right
    // away); the engine takes them when the load or apply job runs, and the
    // values it then plays are published again.
    InstrumentRecord record;
    setInstrumentDefaults(record);
    std::vector<GroupRecord> groups;
    int current = -1;
    if (readStateRecords(block.settings, record, groups, current))
        publishParameterValues(*this, record, groups, CKLVPublishedParameter::Telling::whenNeeded,
                               readStateSwitchPositions(block.settings));
    loadInstrument(-1, block.instrumentPath, block.settings, true);
}

void CKLV::publishEngineValues()
{
    // A host that processes hears the values from its audio thread, at the
    // start of the next block: after the host's own changes for that block,
    // which the values then include, and before the block's end, when a VST3
    // wrapper hands them to the host. (Told from another thread, a value
    // waits in the wrapper for some later block, and a host that sets a newer
    // one meanwhile gets the older one back.) A host that has not set the
    // plug-in up for processing is told at once.
    if (hostPrepared.load())
    {
        publishPending.store(true, std::memory_order_release);
        return;
    }
    InstrumentRecord record;
    std::vector<GroupRecord> groups;
    engine.settings().read(record);
    if (engine.settings().readGroups(groups))
        publishParameterValues(*this, record, groups);
}

void CKLV::searchForMissingSample(const juce::String& expectedPath, std::function<void(const juce::String&)> answer,
                                  bool dialogAllowed)
{
    // Only where a musician keeps samples is searched, within bounds: the
    // instrument's own folder, the instrument folders and the folder chosen
    // last time. (A sample named by an absolute path such as "/missing.wav"
    // once started a walk of the whole file system, /proc included, while the
    // load waited.)
    const juce::String remembered = settings->getValue(missingFolderKey);
    juce::StringArray folders;
    {
        const juce::ScopedLock lock(instrumentPathLock);
        if (loadingInstrument.isNotEmpty())
            folders.add(juce::File(loadingInstrument).getParentDirectory().getFullPathName());
    }
    folders.addArray(splitFolderList(remembered));
    folders.addArray(splitFolderList(instrumentFolder));
    folders.removeDuplicates(false);

    // The file name is what follows the last separator of either kind.
    const int cut = juce::jmax(expectedPath.lastIndexOfChar('/'), expectedPath.lastIndexOfChar('\\'));
    const juce::String fileName = expectedPath.substring(cut + 1);
    if (auto found = findMissingSample(folders, fileName); found.isNotEmpty())
        return answer(found);

    const auto title = "Locate Sample Folder for " + fileName;
    const auto start = splitFolderList(remembered)[0];
    if (chooseSampleFolder)
        return answer(findMissingSampleIn(chooseSampleFolder(title, start), fileName));

    // Without a screen (a headless render) there is nobody to ask.
    if (! dialogAllowed || juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        return answer({});
    sampleFolderChooser = std::make_unique<juce::FileChooser>(title, juce::File::isAbsolutePath(start) ? juce::File(start) : juce::File(), "*");
    juce::WeakReference<CKLV> self(this);
    sampleFolderChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                     [self, fileName, answer](const juce::FileChooser& chooser)
                                     {
                                         auto* processor = self.get();
                                         if (processor == nullptr || processor->closing)
                                             return answer({});
                                         answer(processor->findMissingSampleIn(chooser.getResult().getFullPathName(), fileName));
                                     });
}

juce::String CKLV::findMissingSampleIn(const juce::String& chosen, const juce::String& fileName) const
{
    if (chosen.isEmpty())
        return {};
    settings->setValue(missingFolderKey, chosen);
    return findMissingSample(juce::StringArray(chosen), fileName);
}

juce::String CKLV::findMissingSample(const juce::StringArray& folders, const juce::String& fileName) const
{
    if (const int load = loadsStarted.load(); load != indexedLoad)
    {
        sampleIndexes.clear();
        indexedLoad = load;
    }
    auto& index = sampleIndexes[folders.joinIntoString("\n")];
    if (index == nullptr)
    {
        BoundedSearch bounds;
        bounds.cancelled = [this] { return closing.load(); };
        index = std::make_unique<SampleFolderIndex>(folders, bounds);
    }
    return index->find(fileName);
}

juce::String CKLV::aboutText() const
{
    return "Vendor: " + (loadedInstrumentPath().isNotEmpty() ? vendorName : juce::String("No instrument loaded")) + "\n"
         + "Engine Version: " + juce::String(KInstrument::engineVersion()) + "\n"
         + "Player Version: " + juce::String(PluginIdentity::version)
         // Stream buffers that played before the disk had filled them, since the host started.
         + "  (late stream fills: " + juce::String((juce::int64) VoiceStream::lateFills()) + ")";
}

void CKLV::showAboutBox()
{
    const auto background = juce::Colour(engine.record.colour).withAlpha((juce::uint8) 0xff);
    auto* window = new juce::AlertWindow(pluginName, aboutText(), juce::MessageBoxIconType::NoIcon);
    window->setColour(juce::AlertWindow::backgroundColourId, background);
    window->setColour(juce::AlertWindow::textColourId, background.contrasting(1.0f));
    window->addButton("OK", 1, juce::KeyPress(juce::KeyPress::returnKey));
    window->addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::returnKey));
    window->enterModalState(true, nullptr, true); // deletes itself when closed
}

void CKLV::setReloadOnChange(bool on)
{
    settings->setValue(reloadOnChangeKey, on);
    settings->saveIfNeeded();
    instrumentWatcher.setWatching(on);
}

namespace
{
// Answers a trial load: no questions asked, and it stops when the processor closes.
struct TrialHost : KVXDelegate
{
    explicit TrialHost(const std::atomic<bool>& c) : closing(c) {}
    bool loadProgress(float, const char*, const char*) override { return ! closing.load(); }
    void groupsChanged() override {}
    void locateMissingSample(const char*, char*, size_t) override { ++missing; }
    void settingsChanged() override {}
    const std::atomic<bool>& closing;
    int missing = 0;
};
} // namespace

bool CKLV::reloadChangedInstrument(const juce::String& path)
{
    if (isLoading.load() || path != loadedInstrumentPath())
        return false; // the watcher looks again at its next tick
    juce::WeakReference<CKLV> self(this);
    loadPool.addJob([this, self, path]
    {
        TrialHost host(closing);
        bool loads = false;
        {
            KInstrument trial;
            trial.setDelegate(&host);
            loads = trial.loadFile(path.toStdString()) && ! trial.loadEndedEarly() && host.missing == 0;
            trial.setDelegate(nullptr);
        }
        if (closing)
            return;
        juce::MessageManager::callAsync([self, path, loads]
        {
            if (auto* processor = self.get(); processor != nullptr && ! processor->closing)
                processor->finishReloadTrial(path, loads);
        });
    });
    return true;
}

void CKLV::finishReloadTrial(const juce::String& path, bool loads)
{
    if (path != loadedInstrumentPath())
    {
        instrumentWatcher.loaded(loadedInstrumentPath()); // another instrument was chosen meanwhile
        return;
    }
    if (! loads)
    {
        instrumentWatcher.failed();
        if (getActiveEditor() != nullptr)
            juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::NoIcon, pluginName,
                                                   "Unable to reload this instrument: " + path, "OK");
        return;
    }
    // The settings as they play now come back on top of the new file.
    juce::MemoryBlock saved;
    getStateInformation(saved);
    StateBlock block;
    if (! readStateBlock(saved.getData(), (int) saved.getSize(), block))
        block.settings.reset();
    loadInstrument(-1, path, block.settings, false, true);
}

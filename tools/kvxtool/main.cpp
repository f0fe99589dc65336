// kvxtool: makes and inspects .kvx instrument files.
//
//   kvxtool build MANIFEST.json OUT.kvx [--embed]
//   kvxtool build FOLDER OUT.kvx [--embed] [FOLDER OPTIONS]
//   kvxtool map FOLDER [-o MANIFEST.json] [FOLDER OPTIONS]
//     FOLDER OPTIONS: --middle-c C3|C4 --take-first --name N --vendor V --picture FILE --layout FILE --streaming on|off
//   kvxtool info FILE.kvx [--json] [--frames N]
//   kvxtool demo FOLDER
//   kvxtool panel FILE.kvx -o PANEL.png [--scale S]
//   kvxtool import BANK.sf2|sf3 OUTDIR [--preset NAME | --bank B --program P | --all] [--plain-names] [--embed] [--max-output MB]
//   kvxtool import INSTRUMENT.sfz OUT.kvx [--embed] [--max-output MB]
//   kvxtool unpack FILE.kvx FOLDER
//   kvxtool export-sfz FILE.kvx OUT.sfz
//   kvxtool schema                     (the manifest's JSON Schema)

#include "DemoInstrument.h"
#include "InstrumentBuild.h"
#include "InstrumentInfo.h"
#include "InstrumentUnpacker.h"
#include "KvxWriter.h"
#include "Manifest.h"
#include "ManifestSchema.h"
#include "PanelPicture.h"
#include "QuotedInput.h"
#include "SfzExport.h"
#include "SfzImport.h"
#include "SoundFontImport.h"

#include <juce_core/juce_core.h>

#include <iostream>

namespace
{
// Prints the command forms and returns 2, so a script can tell a malformed command line from a
// command that failed, which gives 1. Callers return this value as the exit code.
int usage()
{
    std::cerr << "usage: kvxtool build MANIFEST.json OUT.kvx [--embed]\n"
                 "       kvxtool build FOLDER OUT.kvx [--embed] [FOLDER OPTIONS]\n"
                 "       kvxtool map FOLDER [-o MANIFEST.json] [FOLDER OPTIONS]\n"
                 "         FOLDER OPTIONS: --middle-c C3|C4  --take-first  --name NAME  --vendor VENDOR\n"
                 "                         --picture PNG|JPEG  --layout XML  --streaming on|off\n"
                 "       kvxtool info FILE.kvx [--json] [--frames N]\n"
                 "       kvxtool demo FOLDER\n"
                 "       kvxtool panel FILE.kvx -o PANEL.png [--scale S]\n"
                 "       kvxtool import BANK.sf2|sf3 OUTDIR [--preset NAME | --bank B --program P | --all] [--plain-names] [--embed] [--max-output MB]\n"
                 "       kvxtool import INSTRUMENT.sfz OUT.kvx [--embed] [--max-output MB]\n"
                 "       kvxtool unpack FILE.kvx FOLDER\n"
                 "       kvxtool export-sfz FILE.kvx OUT.sfz\n"
                 "       kvxtool schema\n";
    return 2;
}

// Prints the one-line reason to the error stream and returns 1, which lets a caller report and
// leave in one statement: `return fail(...)`.
int fail(const std::string& message)
{
    std::cerr << "kvxtool: " << message << "\n";
    return 1;
}
// Goes to the error stream, which keeps standard output for the result line. Importers fill the
// summary as they work, so this is called before their result is tested and a failed import still
// shows what was gathered.
void printIgnored(const ImportSummary& summary)
{
    for (const auto& line : summary.ignored.lines())
        std::cerr << "kvxtool: " << line << "\n";
    for (const auto& line : summary.warnings)
        std::cerr << "kvxtool: warning: " << line << "\n";
}

// Reads the options into locals first, then picks the importer by the file's extension. Options
// that suit only one kind of source can therefore be checked once the source is known, wherever
// they stood on the command line.
int importCommand(const std::vector<std::string>& args)
{
    std::vector<std::string> positional;
    bool embed = false;
    PresetNaming naming = PresetNaming::byProgram;
    PresetChoice choice;
    bool haveBank = false, haveProgram = false;
    uint64_t outputBudget = ImportFiles::defaultOutputBudget;
    // Starts at 1 because args[0] is the command itself. An option that takes a value matches only
    // when another argument follows, so a trailing `--preset` ends up in the unknown option
    // branch.
    for (size_t i = 1; i < args.size(); ++i)
    {
        const auto& a = args[i];
        if (a == "--embed")
            embed = true;
        else if (a == "--all")
            choice.kind = PresetChoice::Kind::all;
        else if (a == "--plain-names")
            naming = PresetNaming::plain;
        else if (a == "--max-output" && i + 1 < args.size())
        {
            const auto megabytes = juce::String(args[++i]);
            // Digits only, which also rules out a sign. At most nine of them keep the shift below
            // within 64 bits: 999999999 megabytes is about 1.05e15 bytes.
            if (! megabytes.containsOnly("0123456789") || megabytes.isEmpty() || megabytes.length() > 9)
                return fail("--max-output takes a number of megabytes");
            // Megabytes become bytes by a shift of 20 bits: 512 gives 536,870,912.
            outputBudget = (uint64_t) megabytes.getLargeIntValue() << 20;
        }
        else if (a == "--preset" && i + 1 < args.size())
        {
            choice.kind = PresetChoice::Kind::byName;
            choice.name = args[++i];
        }
        else if ((a == "--bank" || a == "--program") && i + 1 < args.size())
        {
            // Five digits at most, so the conversion to int cannot overflow. Whether the bank
            // holds such a preset is left to the import.
            const auto number = juce::String(args[++i]);
            if (! number.containsOnly("0123456789") || number.isEmpty() || number.length() > 5)
                return fail(a + " takes a number");
            (a == "--bank" ? choice.bank : choice.program) = number.getIntValue();
            (a == "--bank" ? haveBank : haveProgram) = true;
            // Each selecting option overwrites the kind, so the last one given decides: `--program
            // 3 --all` imports all presets, `--all --program 3` just the one.
            choice.kind = PresetChoice::Kind::byNumber;
        }
        else if (a.rfind("--", 0) == 0)
            return fail("unknown option " + a);
        else
            positional.push_back(a);
    }
    if (positional.size() != 2)
        return usage();
    // The test looks at the final kind, so a `--bank` overruled by a later `--all` or `--preset`
    // needs no program.
    if (choice.kind == PresetChoice::Kind::byNumber && ! haveProgram)
        return fail("--bank needs --program");
    (void) haveBank; // bank 0 when only the program is given

    // Lower case, so BANK.SF2 is accepted as well. The extension alone decides here; the content
    // is first looked at by the importer.
    const auto extension = juce::File(juce::String::fromUTF8(positional[0].c_str())).getFileExtension().toLowerCase();
    std::string error;
    if (extension == ".sf2" || extension == ".sf3")
    {
        ImportSummary summary;
        summary.outputBudget = outputBudget;
        const bool imported = importSoundFont(positional[0], positional[1], choice, embed, naming, summary, error);
        printIgnored(summary);
        if (! imported)
            return fail(error);
        std::cout << "imported " << summary.instruments.size() << " instrument" << (summary.instruments.size() == 1 ? "" : "s")
                  << " with " << summary.samples << " sample" << (summary.samples == 1 ? "" : "s") << " into " << positional[1] << "\n";
        return 0;
    }
    if (extension == ".sfz")
    {
        // A kind or naming that differs from its starting value shows that a bank option was
        // given. It is refused rather than silently dropped.
        if (choice.kind != PresetChoice::Kind::onlyPreset || naming != PresetNaming::byProgram)
            return fail("--preset, --bank, --program, --all and --plain-names are for presets of a SoundFont bank");
        ImportSummary summary;
        summary.outputBudget = outputBudget;
        const bool imported = importSfz(positional[0], positional[1], embed, summary, error);
        printIgnored(summary);
        if (! imported)
            return fail(error);
        std::cout << "imported " << positional[1] << " with " << summary.samples << " sample" << (summary.samples == 1 ? "" : "s") << "\n";
        return 0;
    }
    return fail("import reads SoundFont banks (.sf2, .sf3) and SFZ instruments (.sfz): " + quotedInput(positional[0]));
}

// A folder's mapping: its lines, and the problems that stop a build.
bool reportMapping(const FolderMap& map, bool takeFirst)
{
    for (const auto& line : map.skipped)
        std::cerr << "kvxtool: skipped " << line << "\n";
    for (const auto& line : map.notes)
        std::cerr << "kvxtool: " << line << "\n";
    for (const auto& line : map.problems)
        std::cerr << "kvxtool: " << line << "\n";
    // The problems are printed above in either case; `takeFirst` only changes whether they stop
    // the run. The caller must return when this gives false.
    if (! map.problems.empty() && ! takeFirst)
    {
        std::cerr << "kvxtool: " << map.problems.size() << " sample" << (map.problems.size() == 1 ? "" : "s")
                  << " cannot be mapped; rename them, or give --take-first to leave them out\n";
        return false;
    }
    return true;
}

// `build` and `map` share the option parsing and the folder mapping, so a folder is mapped by the
// same steps for both. They part at the end: `map` writes a manifest, `build` the instrument. A
// build from a manifest leaves early and skips the mapping.
int buildOrMapCommand(const std::vector<std::string>& args)
{
    const bool mapping = args[0] == "map";
    std::vector<std::string> positional;
    bool embed = false, folderOptionGiven = false;
    FolderMapOptions mapOptions;
    FolderInstrumentOptions instrument;
    std::string manifestOut;
    for (size_t i = 1; i < args.size(); ++i)
    {
        const auto& a = args[i];
        const bool valueFollows = i + 1 < args.size();
        // `--embed` matches only for `build` and `-o` only for `map`. Given to the other command,
        // they fall through to the unknown option branch.
        if (a == "--embed" && ! mapping)
            embed = true;
        else if (a == "-o" && mapping && valueFollows)
            manifestOut = args[++i];
        else if (a == "--take-first")
            mapOptions.takeFirst = folderOptionGiven = true;
        else if (a == "--middle-c" && valueFollows)
        {
            const auto octave = juce::String(args[++i]).toUpperCase();
            if (octave != "C3" && octave != "C4")
                return fail("--middle-c takes C3 or C4");
            mapOptions.middleCOctave = octave == "C3" ? 3 : 4;
            folderOptionGiven = true;
        }
        else if ((a == "--name" || a == "--vendor" || a == "--picture" || a == "--layout") && valueFollows)
        {
            // The nested conditionals below choose which field of `instrument` receives the value,
            // so a further text option must be added both to the condition above and to that
            // choice.
            const auto value = juce::String::fromUTF8(args[++i].c_str());
            (a == "--name" ? instrument.name : a == "--vendor" ? instrument.vendor : a == "--picture" ? instrument.picture : instrument.layout) = value;
            folderOptionGiven = true;
        }
        else if (a == "--streaming" && valueFollows)
        {
            const auto value = args[++i];
            if (value != "on" && value != "off")
                return fail("--streaming takes on or off");
            // Stored as 1 or 0 only when the option is given; without it the field keeps the
            // default of its struct.
            instrument.streaming = value == "on" ? 1 : 0;
            folderOptionGiven = true;
        }
        else if (a.rfind("-", 0) == 0)
            return fail("unknown option " + a);
        else
            positional.push_back(a);
    }
    // `map` takes just the folder, as its output has a default name; `build` needs source and
    // output.
    if (positional.size() != (mapping ? 1u : 2u))
        return usage();

    // getChildFile() returns an absolute path unchanged and resolves a relative one against the
    // working directory, so both forms work.
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto source = cwd.getChildFile(juce::String::fromUTF8(positional[0].c_str()));
    std::string error;
    // For `build`, whatever is not a directory is taken for a manifest. The folder options have no
    // effect on that route, so giving one is an error.
    if (! mapping && ! source.isDirectory())
    {
        if (folderOptionGiven)
            return fail("the folder options are for building from a folder of samples");
        if (! buildFromManifest(positional[0], positional[1], embed, error))
            return fail(error);
        return 0;
    }

    // Only a notice: the build goes on from the samples themselves.
    if (! mapping && source.getChildFile("manifest.json").existsAsFile())
        std::cerr << "kvxtool: the folder's manifest.json is not read when building from the folder; "
                     "build from the manifest to use its edits\n";
    FolderMap map;
    if (! mapSampleFolder(source, mapOptions, map, error))
        return fail(error);
    // The table is printed before the problems are judged, so `map` shows the whole mapping even
    // when it then stops without writing a manifest.
    if (mapping)
        std::cout << mappingTable(map);
    if (! reportMapping(map, mapOptions.takeFirst))
        return 1;
    // Needed besides the check above: with `--take-first` the problem samples are left out, which
    // can leave nothing to build from.
    if (map.samples.empty())
        return fail("no sample in " + positional[0] + " could be mapped");

    if (mapping)
    {
        const auto target = manifestOut.empty() ? source.getChildFile("manifest.json") : cwd.getChildFile(juce::String::fromUTF8(manifestOut.c_str()));
        // An existing file is refused because a manifest may hold edits made by hand, which a
        // second `map` run would wipe out.
        if (target.exists())
            return fail(quotedInput(target.getFullPathName().toStdString()) + " exists; give -o with another name, or remove it");
        const auto manifest = folderManifest(source, map, instrument, target.getParentDirectory());
        const auto text = juce::JSON::toString(manifest, false).toStdString() + "\n";
        // The text goes to a neighbouring file first, such as manifest.json.part, and is moved to
        // its name once fully written. If writing or moving fails, the partial file is deleted and
        // no half-written manifest stands under the real name.
        const auto partial = target.getFullPathName().toStdString() + ".part";
        if (! writeFileBytes(partial, std::vector<uint8_t>(text.begin(), text.end())) || ! juce::File(partial).moveFileTo(target))
        {
            juce::File(partial).deleteFile();
            return fail("cannot write " + target.getFullPathName().toStdString());
        }
        std::cout << "wrote " << target.getFullPathName() << "\n";
        return 0;
    }
    if (! buildFromFolder(source, map, instrument, positional[1], embed, error))
        return fail(error);
    std::cout << "built " << positional[1] << " from " << map.samples.size() << " sample" << (map.samples.size() == 1 ? "" : "s") << "\n";
    return 0;
}

// Declared ahead so that main() can stand before the definition; the unnamed namespace reopened
// below is the same one within this source file.
int run(const std::vector<std::string>& args);
} // namespace

int main(int argc, char** argv)
{
    // Whatever goes wrong below ends as one line and exit 1: never an abort
    // with a half-written file or a trace a musician cannot read.
    try
    {
        // Skips the program's own name, so args[0] is the command throughout.
        return run(std::vector<std::string>(argv + 1, argv + argc));
    }
    catch (const std::bad_alloc&)
    {
        // This handler must come before the one for std::exception, from which bad_alloc derives;
        // in the other order it would not be reached.
        return fail("out of memory");
    }
    catch (const std::exception& e)
    {
        return fail(std::string("internal error: ") + e.what());
    }
    catch (...)
    {
        return fail("internal error");
    }
}

namespace
{
// Dispatches on the command name, and its result becomes the exit code: 0 for success, 1 for a
// failure, 2 for wrong usage. Each branch returns by itself, so nothing is shared between
// commands.
int run(const std::vector<std::string>& args)
{
    if (args.empty())
        return usage();

    const std::string command = args[0];
    if (command == "build" || command == "map")
        return buildOrMapCommand(args);

    if (command == "info")
    {
        std::string path;
        bool json = false;
        // Negative numbers are raised to 0, and text without a leading number also reads as 0, the
        // same as leaving the option out.
        int frames = 0;
        for (size_t i = 1; i < args.size(); ++i)
        {
            if (args[i] == "--json")
                json = true;
            else if (args[i] == "--frames" && i + 1 < args.size())
                frames = std::max(0, juce::String(args[++i]).getIntValue());
            else if (args[i].rfind("--", 0) == 0)
                return fail("unknown option " + args[i]);
            else if (path.empty())
                path = args[i];
            else
                return usage();
        }
        if (path.empty())
            return usage();
        // Tested first so that a mistyped path gets a plain message instead of a description of an
        // instrument that did not load.
        if (! juce::File(juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(path.c_str()))).existsAsFile())
            return fail("no such file: " + path);

        // One description serves the JSON, the readable text and the exit code. It is printed even
        // when the code will be 1, so the user sees what was found.
        const auto description = describeInstrument(path, frames);
        if (json)
            std::cout << juce::JSON::toString(description, true).toStdString() << "\n";
        else
            std::cout << formatInstrumentDescription(description).toStdString();
        // A file cut short loads what it holds, but is not a complete instrument.
        return (bool) description["loaded"] && ! (bool) description["truncated"] ? 0 : 1;
    }

    // The argument count is part of the condition: `demo` with no folder, or with two, falls
    // through to the usage text at the end.
    if (command == "demo" && args.size() == 2)
    {
        std::string error;
        if (! writeDemoInstrument(args[1], error))
            return fail(error);
        return 0;
    }

    if (command == "panel")
    {
        std::string path, output;
        // The range is checked by renderPanelPicture(). Text that is no number, as in `--scale
        // big`, reads as 0 and is refused there.
        float scale = 1.0f;
        for (size_t i = 1; i < args.size(); ++i)
        {
            if (args[i] == "-o" && i + 1 < args.size())
                output = args[++i];
            else if (args[i] == "--scale" && i + 1 < args.size())
                scale = juce::String(args[++i]).getFloatValue();
            else if (args[i].rfind("-", 0) == 0)
                return fail("unknown option " + args[i]);
            else if (path.empty())
                path = args[i];
            else
                return usage();
        }
        // Unlike `map`, this command has no default output name, so `-o` is required.
        if (path.empty() || output.empty())
            return usage();
        std::string error;
        if (! renderPanelPicture(path, output, scale, error))
            return fail(error);
        return 0;
    }

    if (command == "import")
        return importCommand(args);

    if (command == "schema" && args.size() == 1)
    {
        std::cout << juce::JSON::toString(manifestSchema(), false).toStdString() << "\n";
        return 0;
    }

    if (command == "export-sfz")
    {
        if (args.size() != 3)
            return usage();
        SfzExportSummary summary;
        std::string error;
        if (! exportSfz(args[1], args[2], summary, error))
            return fail(error);
        // What could not be exported is listed only after a successful export; on failure the
        // error line stands alone.
        for (const auto& line : summary.notExported)
            std::cerr << "kvxtool: " << line << "\n";
        std::cout << "exported " << summary.regions << " region" << (summary.regions == 1 ? "" : "s") << " to " << args[2] << "\n";
        return 0;
    }

    if (command == "unpack")
    {
        if (args.size() != 3)
            return usage();
        UnpackSummary summary;
        std::string error;
        const bool unpacked = unpackInstrument(args[1], args[2], summary, error);
        // Printed before the result is tested, so warnings collected up to a failure are still
        // shown above the error.
        for (const auto& line : summary.warnings)
            std::cerr << "kvxtool: warning: " << line << "\n";
        if (! unpacked)
            return fail(error);
        std::cout << "unpacked " << summary.zones << " zone" << (summary.zones == 1 ? "" : "s") << " and " << summary.samples
                  << " sample" << (summary.samples == 1 ? "" : "s") << " into " << args[2] << "\n";
        return 0;
    }

    // Reached by unknown command names, and by `demo` and `schema` with a wrong number of
    // arguments.
    return usage();
}
} // namespace

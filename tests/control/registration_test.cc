// Self-registration into a private registry store, activation by class id from it, and the
// store's own guarantees: its text form, locking against concurrent writers, refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "control/platform/activation.h"
#include "control/platform/module.h"
#include "control/platform/registry.h"
#include "control/vexlor_ids.h"
#include "tests/control/module_fixture.h"

namespace vexlor {
namespace {

// Reads the whole store at `path`, recording a test failure rather than stopping if the read does
// not succeed.
ole::RegistryData readStore(const std::string& path) {
  ole::RegistryData data;
  EXPECT_TRUE(ole::RegistryStore(path).read(&data).ok());
  return data;
}

// Registers twice, checks every entry the module writes, then unregisters twice; a foreign entry
// must come through all of it.
TEST(Registration, TwiceLeavesTheSameEntriesAndUnregisteringRemovesThemAll) {
  test::TemporaryRegistry registry;
  ole::LoadedModule module = test::loadVexlorModule();
  // Someone else's entry, which must survive both.
  ASSERT_TRUE(ole::RegistryStore(registry.path())
                  .update([](ole::RegistryData& d) {
                    d.setValue("Other\\Key", "", "kept");
                    return Status::Ok();
                  })
                  .ok());

  // Comparing the whole store after a second registration shows that registering again adds,
  // changes and duplicates nothing.
  ASSERT_EQ(module.registerServer(), ole::kOk);
  const ole::RegistryData once = readStore(registry.path());
  ASSERT_EQ(module.registerServer(), ole::kOk);
  EXPECT_EQ(readStore(registry.path()), once);

  // The module is registered under its resolved absolute path, so the expected values use realpath
  // of VEXLOR_MODULE_PATH and not the path as given.
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(VEXLOR_MODULE_PATH, resolved), nullptr);
  const std::string ctrl = ole::classKey(kClsidVexlorCtrl), page = ole::classKey(kClsidVexlorPropPage);
  const std::string libid = kLibidVexlorLib.toString();
  const struct {
    std::string key, name, value;
  } expected[] = {
      {ctrl, "", "Vexlor Control"},
      {ctrl + "\\InprocServer32", "", resolved},
      {ctrl + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {ctrl + "\\ProgID", "", "VEXLOR.VexlorCtrl.1"},
      {ctrl + "\\ToolboxBitmap32", "", std::string(resolved) + ", 1"},
      {ctrl + "\\MiscStatus\\1", "", std::to_string(0x20191)},
      {ctrl + "\\TypeLib", "", libid},
      {ctrl + "\\Version", "", "1.0"},
      {"VEXLOR.VexlorCtrl.1", "", "Vexlor Control"},
      {"VEXLOR.VexlorCtrl.1\\CLSID", "", kClsidVexlorCtrl.toString()},
      {page, "", "Vexlor Property Page"},
      {page + "\\InprocServer32", "", resolved},
      {"VEXLOR.VexlorPropPage.1\\CLSID", "", kClsidVexlorPropPage.toString()},
      {"TypeLib\\" + libid + "\\1.0", "", "Vexlor ActiveX Control module"},
      {"TypeLib\\" + libid + "\\1.0\\409\\linux", "", resolved},
      {"Interface\\" + kDiidDVexlor.toString(), "", "_DVexlor"},
      {"Interface\\" + kDiidDVexlorEvents.toString() + "\\TypeLib", "", libid},
      {"Other\\Key", "", "kept"},
  };
  // The key and value name are printed with any mismatch, so the failing triple can be found.
  for (const auto& e : expected) EXPECT_EQ(once.value(e.key, e.name), e.value) << e.key << " " << e.name;
  // Control is only checked as a key with no value, and Insertable must be absent altogether.
  EXPECT_TRUE(once.hasKey(ctrl + "\\Control"));
  EXPECT_FALSE(once.hasKey(ctrl + "\\Insertable"));

  ASSERT_EQ(module.unregisterServer(), ole::kOk);
  const ole::RegistryData after = readStore(registry.path());
  // One key left means every key the module wrote is gone, valueless ones such as Control
  // included, and only Other\\Key remains; the serialized store is printed if not.
  ASSERT_EQ(after.keys().size(), 1u) << after.serialize();
  EXPECT_EQ(after.value("Other\\Key"), "kept");
  EXPECT_EQ(module.unregisterServer(), ole::kOk) << "nothing to remove is not a failure";
}

TEST(Registration, AStoreThatCannotBeWrittenGivesTheSelfRegistrationCode) {
  test::TemporaryRegistry registry;
  ole::LoadedModule module = test::loadVexlorModule();
  {
    // A plain file named "file" is made so that the store path set next runs through a file, and
    // the store's folder can never be created.
    std::ofstream(registry.dir() / "file") << "x";
  }
  ::setenv("VEXLOR_REGISTRY", (registry.dir() / "file" / "registry.txt").c_str(), 1);
  EXPECT_EQ(module.registerServer(), ole::kSelfRegTypeLib);
  EXPECT_EQ(module.unregisterServer(), ole::kSelfRegTypeLib);

  // A damaged store is refused rather than overwritten.
  ::setenv("VEXLOR_REGISTRY", registry.path().c_str(), 1);
  { std::ofstream(registry.path()) << "not a registry\n"; }
  // Text that does not parse makes registration fail with the same code as an unwritable store.
  EXPECT_EQ(module.registerServer(), ole::kSelfRegTypeLib);
  std::ifstream in(registry.path());
  std::string line;
  std::getline(in, line);
  // The first line reading back unchanged shows the damaged file was left as it was.
  EXPECT_EQ(line, "not a registry");
}

// Creates the control from the registry alone, calls it and releases it; the exit code says
// which step failed.
int activateInThisProcess(const std::string& registryPath) {
  // Exit codes: 2 when activation fails (its reason goes to stderr), 3 when there is no dispatch
  // or MemDeCompress is not id 1, 4 when the call fails or returns true, 5 when the module cannot
  // unload afterwards.
  ole::ActivatedObject activated;
  std::string why;
  if (ole::createInstanceByClassId(ole::RegistryStore(registryPath), kClsidVexlorCtrl, &activated, &why) !=
      ole::kOk) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 2;
  }
  auto control = activated.object.query<ole::Dispatch>();
  ole::DispId id = 0;
  if (!control || control->getIdOfName("MemDeCompress", &id) != ole::kOk || id != 1) return 3;
  std::vector<uint8_t> out(4);
  ole::Variant result;
  // An empty input buffer, a 4-byte output buffer and the numbers 2 and 2; the call itself must
  // succeed while its result is false.
  const ole::Variant args[] = {ole::Variant::constBuffer({}), ole::Variant::buffer(out), ole::Variant::int32(2),
                               ole::Variant::int32(2)};
  if (control->invoke(id, args, &result, nullptr) != ole::kOk || result.toBool() != false) return 4;
  // Both the dispatch reference and the activated object are released first, so that canUnloadNow
  // sees none of the module's objects still alive.
  control.reset();
  activated.object.reset();
  return activated.module.canUnloadNow() == ole::kOk ? 0 : 5;
}

// Activation runs in a child process, which loads the module only through the registry.
TEST(Registration, ActivationByClassIdInAChildProcess) {
  test::TemporaryRegistry registry;
  {
    // The module is loaded only inside this block, so the test's own handle is released before
    // activation runs.
    ole::LoadedModule module = test::loadVexlorModule();
    ASSERT_EQ(module.registerServer(), ole::kOk);
  }
  // The statement runs in a child process, and only exit code 0 passes; the other codes from
  // activateInThisProcess show which step failed.
  EXPECT_EXIT(std::exit(activateInThisProcess(registry.path())), ::testing::ExitedWithCode(0), "");

  // The property page is a class of its own; unknown and unregistered classes are refused.
  ole::ActivatedObject page;
  EXPECT_EQ(ole::createInstanceByClassId(ole::RegistryStore(registry.path()), kClsidVexlorPropPage, &page), ole::kOk);
  EXPECT_TRUE(page.object.query<ole::PropertyPageObject>());
  // Assigning an empty ActivatedObject releases the page and its module before the next attempts.
  page = ole::ActivatedObject();
  ole::ActivatedObject none;
  // A library id is a well-formed GUID with no class entry, so it is refused as not registered.
  EXPECT_EQ(ole::createInstanceByClassId(ole::RegistryStore(registry.path()), kLibidVexlorLib, &none),
            ole::kClassNotRegistered);
  ASSERT_TRUE(ole::RegistryStore(registry.path())
                  .update([](ole::RegistryData& d) {
                    // A bare file name in InprocServer32 makes the class refused as not
                    // registered.
                    d.setValue(ole::classKey(kClsidVexlorCtrl) + "\\InprocServer32", "", "Vexlor.so");
                    return Status::Ok();
                  })
                  .ok());
  EXPECT_EQ(ole::createInstanceByClassId(ole::RegistryStore(registry.path()), kClsidVexlorCtrl, &none),
            ole::kClassNotRegistered)
      << "a relative module path is not searched for";
}

TEST(RegistryStore, TextFormRoundTripsAwkwardValuesAndRefusesDamage) {
  ole::RegistryData data;
  data.setValue("A\\B", "", "default");
  // A tab in the name and a newline, backslash, carriage return and literal "%25" in the value
  // must all be escaped by serialize and restored exactly by parse.
  data.setValue("A\\B", "tab\tname", "line\nbreak\\slash\r 100%25 %");
  data.createKey("A\\B\\Empty");
  data.setValue("A\\C", "x", "");
  // A line of the text form is key, name and value separated by tabs, so the empty default name
  // gives two tabs in a row.
  EXPECT_NE(data.serialize().find("\nA\\B\t\tdefault\n"), std::string::npos) << "keys stay readable";
  ole::RegistryData back;
  ASSERT_TRUE(ole::RegistryData::parse(data.serialize(), &back).ok());
  EXPECT_EQ(back, data);

  back.removeTree("A\\B");
  EXPECT_FALSE(back.hasKey("A\\B\\Empty"));
  EXPECT_TRUE(back.hasKey("A\\C")) << "a sibling whose name shares the prefix stays";

  const std::string header = "# vexlor-ole registry 1\n";
  // Refused in turn: no header line, a line with too few fields, a non-hex escape, a cut-off
  // escape, an empty key, and a last line without a newline.
  for (const std::string& bad : {std::string("key\tname\tvalue\n"), header + "key\tname\n", header + "k%zz\n", header + "k%2\n",
                                 header + "\tname\tvalue\n", header + "key"}) {
    ole::RegistryData d;
    EXPECT_FALSE(ole::RegistryData::parse(bad, &d).ok()) << bad;
  }
}

// Four forked writers each add 25 values under their own key through update; any lost
// read-modify-write would leave a writer with fewer than 25 names.
TEST(RegistryStore, ConcurrentWritersLoseNothing) {
  test::TemporaryRegistry registry;
  constexpr int kWriters = 4, kRounds = 25;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ole::RegistryStore store(registry.path());
      for (int i = 0; i < kRounds; ++i) {
        const Status s = store.update([&](ole::RegistryData& d) {
          d.setValue("Writer" + std::to_string(w), std::to_string(i), "v");
          return Status::Ok();
        });
        // _exit ends the child without returning into its forked copy of the test framework.
        if (!s.ok()) _exit(1);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const ole::RegistryData data = readStore(registry.path());
  for (int w = 0; w < kWriters; ++w) {
    ASSERT_TRUE(data.hasKey("Writer" + std::to_string(w)));
    // The count of value names under the writer's key must equal the number of rounds.
    EXPECT_EQ(data.keys().at("Writer" + std::to_string(w)).size(), size_t(kRounds)) << w;
  }
}

TEST(RegistryStore, DefaultLocationFollowsTheDataFolder) {
  // Copies are taken because setenv may invalidate the pointers getenv returned; the environment
  // is restored at the end.
  const char* saved[] = {std::getenv("VEXLOR_REGISTRY"), std::getenv("XDG_DATA_HOME"), std::getenv("HOME")};
  const std::string savedCopy[] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "", saved[2] ? saved[2] : ""};
  std::string path;
  ::unsetenv("VEXLOR_REGISTRY");
  ::setenv("HOME", "/home/u", 1);
  ::setenv("XDG_DATA_HOME", "/data", 1);
  // Order of choice: VEXLOR_REGISTRY, then XDG_DATA_HOME if it is absolute, then
  // HOME/.local/share.
  ASSERT_TRUE(ole::RegistryStore::defaultPath(&path).ok());
  EXPECT_EQ(path, "/data/vexlor-ole/registry.txt");
  ::setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored
  ASSERT_TRUE(ole::RegistryStore::defaultPath(&path).ok());
  EXPECT_EQ(path, "/home/u/.local/share/vexlor-ole/registry.txt");
  ::setenv("VEXLOR_REGISTRY", "/tmp/r.txt", 1);
  ASSERT_TRUE(ole::RegistryStore::defaultPath(&path).ok());
  EXPECT_EQ(path, "/tmp/r.txt");
  const char* names[] = {"VEXLOR_REGISTRY", "XDG_DATA_HOME", "HOME"};
  for (int i = 0; i < 3; ++i) {
    if (saved[i])
      ::setenv(names[i], savedCopy[i].c_str(), 1);
    else
      ::unsetenv(names[i]);
  }
}

// The text form is uppercase in braces; parse also takes lowercase without braces and refuses an
// empty string, an unclosed brace, a non-hex digit and a wrong separator.
TEST(Guid, TextFormRoundTrips) {
  EXPECT_EQ(kClsidVexlorCtrl.toString(), "{C47F632C-2F35-4935-B433-5667C713AD44}");
  EXPECT_EQ(ole::Guid::parse(kClsidVexlorCtrl.toString()), kClsidVexlorCtrl);
  EXPECT_EQ(ole::Guid::parse("c47f632c-2f35-4935-b433-5667c713ad44"), kClsidVexlorCtrl);
  for (const char* bad : {"", "{C47F632C-2F35-4935-B433-5667C713AD44", "C47F632C-2F35-4935-B433-5667C713AD4G",
                          "C47F632C+2F35-4935-B433-5667C713AD44"})
    EXPECT_FALSE(ole::Guid::parse(bad).has_value()) << bad;
}

}  // namespace
}  // namespace vexlor

# The front door. `make` installs what is missing and builds build/mingw32/vorsel.exe; only
# `make release` writes dist/. `make test` builds every preset and runs every test and check,
# the Windows suite under Wine and the release checks last. Installing and building print one
# line a step (scripts/step.sh); the whole output of each is in build/logs/.
.PHONY: test-clock all deps deps-build deps-release deps-native deps-windows deps-analysis build release suite kit native sanitize lint fuzz fuzz-build bench test test-debian13 wine-test demo clean

FUZZ_SECONDS ?= 60
BUILT := build/mingw32/vorsel.exe
# Where the release goes; the release checks point it elsewhere.
DIST ?= dist
# The build that kit, wine-test and demo judge, and the sample machine that demo shows. A file
# named on the command line is judged as it is: nothing of the program is built for it.
EXE ?= $(BUILT)
# Where make kit puts the suite kit (vorsel-kit/ and vorsel-kit.zip).
KIT ?= build/kit
MACHINE ?= office64
PROGRAM := $(if $(filter command line,$(origin EXE)),,build)

all: build

# Each target installs only what it needs; `make deps` installs everything.
STEP := scripts/step.sh
# A command that prints its own output, its time noted for make test's summary.
TIMED := scripts/timed.sh

deps:
	@$(STEP) deps "packages that everything needs, installing what is missing" scripts/install-deps.sh build release native windows analysis

deps-build deps-release deps-native deps-windows deps-analysis:
	@$(STEP) $@ "packages that $(patsubst deps-%,%,$@) needs, installing what is missing" scripts/install-deps.sh $(patsubst deps-%,%,$@)

# Signs $(DIST)/vorsel.exe when a key is given; see scripts/release.sh.
export SIGN_PKCS12 SIGN_CERT SIGN_KEY SIGN_PASSWORD SIGN_PASSWORD_FILE SIGN_TIMESTAMP_URL SIGN_CAFILE SIGN_TSA_CAFILE

# One preset, configured and built, as one step.
preset = @$(STEP) $(1) "building $(2)" sh -c 'cmake --preset $(1) && cmake --build --preset $(1)'

build: deps-build
	$(call preset,mingw32,$(BUILT))
	@echo "built $(BUILT); $(DIST)/ is written by make release only"

release: build deps-release
	scripts/release.sh $(BUILT) $(DIST)

# The Windows suite and its fixtures, with the compilers GoogleTest needs.
suite: deps-windows
	$(call preset,windows-suite,the Windows suite and its fixtures)

native: deps-native
	$(call preset,native,the unit tests)

sanitize: deps-native
	$(call preset,native-asan,the unit tests with the sanitizers)

lint: native deps-analysis
	$(TIMED) static-analysis scripts/static-analysis.sh
	$(TIMED) check-workflow scripts/check-workflow.sh
	$(TIMED) check-links scripts/check-links.sh
	$(TIMED) check-excerpts scripts/check-excerpts.py

fuzz-build: deps-native deps-analysis
	$(call preset,fuzz,the fuzz targets)

fuzz: fuzz-build
	scripts/fuzz.sh $(FUZZ_SECONDS)

bench: build suite deps-native
	cmake --preset bench
	cmake --build --preset bench
	scripts/bench.sh $(BUILT)

# The suite, its fixtures, the sample installers and the judged file, to run on any Windows.
kit: $(PROGRAM) suite
	@$(STEP) kit "making the suite kit in $(KIT)" scripts/make-kit.sh $(EXE) $(KIT)
	@tail -n 1 build/logs/kit.log

# The same kit, run under Wine in a fresh 32-bit and a fresh 64-bit Windows prefix.
wine-test: kit
	scripts/wine-test.sh $(KIT)/vorsel-kit

demo: $(PROGRAM) suite
	@scripts/demo.sh $(MACHINE) $(EXE)

# Its clock starts before its first prerequisite; it ends with each step's time and the whole.
test-clock:
	@scripts/test-times.sh start

test: test-clock build suite native sanitize lint fuzz-build deps-release
	$(TIMED) deps-test scripts/deps-test.sh
	$(TIMED) fuzz-replay scripts/fuzz.sh --replayable
	$(TIMED) ctest-asan ctest --preset native-asan
	$(TIMED) ctest-mingw32 ctest --preset mingw32
	$(TIMED) ctest-native ctest --preset native
	$(TIMED) reproducible scripts/check-reproducible.sh $(BUILT)
	$(TIMED) snippets scripts/check-snippets.sh
	@$(STEP) kit "making the suite kit in $(KIT)" scripts/make-kit.sh $(BUILT) $(KIT)
	$(TIMED) wine-test scripts/wine-test.sh $(KIT)/vorsel-kit
	$(TIMED) kit-test scripts/kit-test.sh $(KIT)/vorsel-kit.zip
	$(TIMED) release-test scripts/release-test.sh $(BUILT)
	@scripts/test-times.sh report

# make test again in a Debian 13 root kept in build/debian-trixie, where Wine 10 stands for
# Windows 10 and starts programs unelevated. Not part of make test.
test-debian13:
	scripts/test-debian.sh trixie test

clean:
	# never into a Debian root's mounted /proc, /sys or /dev
	rm -rf --one-file-system build dist

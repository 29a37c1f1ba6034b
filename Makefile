# The front door. `make` installs what is missing and leaves dist/vorsel.exe; `make test`
# builds every preset and runs every test and check, the Windows suite under Wine and the
# release checks last.
.PHONY: all deps release suite native sanitize lint fuzz fuzz-build bench test wine-test demo clean

FUZZ_SECONDS ?= 60
# The build that wine-test judges, and the sample machine that demo shows.
EXE ?= dist/vorsel.exe
MACHINE ?= office64

all: release

deps:
	@scripts/install-deps.sh

# Signs dist/vorsel.exe when a key is given; see scripts/release.sh.
export SIGN_PKCS12 SIGN_CERT SIGN_KEY SIGN_PASSWORD SIGN_PASSWORD_FILE SIGN_TIMESTAMP_URL SIGN_CAFILE SIGN_TSA_CAFILE

release: deps
	cmake --preset mingw32
	cmake --build --preset mingw32
	scripts/release.sh build/mingw32/vorsel.exe dist

# The Windows suite and its fixtures, with the compilers GoogleTest needs.
suite: deps
	cmake --preset windows-suite
	cmake --build --preset windows-suite

native: deps
	cmake --preset native
	cmake --build --preset native

sanitize: deps
	cmake --preset native-asan
	cmake --build --preset native-asan

lint: native
	scripts/static-analysis.sh

fuzz-build: deps
	cmake --preset fuzz
	cmake --build --preset fuzz

fuzz: fuzz-build
	scripts/fuzz.sh $(FUZZ_SECONDS)

bench: release suite
	cmake --preset bench
	cmake --build --preset bench
	scripts/bench.sh

wine-test: release suite
	scripts/wine-test.sh $(EXE)

demo: release suite
	scripts/demo.sh $(MACHINE)

test: release suite native sanitize lint fuzz-build
	scripts/fuzz.sh 10
	ctest --preset native-asan
	ctest --preset mingw32
	ctest --preset native
	scripts/check-reproducible.sh build/mingw32/vorsel.exe
	scripts/wine-test.sh $(EXE)
	scripts/release-test.sh build/mingw32/vorsel.exe

clean:
	rm -rf build dist

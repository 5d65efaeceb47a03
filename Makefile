# The workstation's commands. `make test` on a fresh machine installs what is needed, builds both programs
# and the interface pages, and runs every test.

PRESET ?= dev
JOBS ?= $(shell nproc)
UI := ui

.PHONY: all deps build test cxx-build cxx-test ui-deps ui-build ui-test bench bench-http bench-ui bench-day bench-start bench-update fuzz demo clean

all: build

deps:
	scripts/install-deps
	@if [ -f $(UI)/package.json ]; then cd $(UI) && npm ci --no-audit --no-fund; fi

# The release pages, and the demo build that `make demo` and its test embed.
ui-build:
	@if [ -f $(UI)/package.json ]; then cd $(UI) && npm run build && npm run build:demo; fi

# The end-to-end suite drives the agent built by the same preset.
ui-test:
	@if [ -f $(UI)/package.json ]; then cd $(UI) && KESTO_AGENT_BIN=$(CURDIR)/build/$(PRESET)/agent/main/kesto-baskool-agent npm test; fi

cxx-build:
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

cxx-test: cxx-build
	ctest --preset $(PRESET) -j $(JOBS)

# The desktop program embeds the interface's build output, so the pages are built first.
build: deps ui-build cxx-build

test: build
	ctest --preset $(PRESET) -j $(JOBS)
	$(MAKE) ui-test

bench: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target agent_bench
	build/release/agent/agent_bench --benchmark_counters_tabular=true
	$(MAKE) bench-http
	$(MAKE) bench-ui
	$(MAKE) bench-receipt
	$(MAKE) bench-start
	$(MAKE) bench-update

# The agent's "/live" under wrk beside nginx serving the same bytes.
bench-http:
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target kesto-baskool-agent
	agent/bench/live_load.sh build/release/agent/main/kesto-baskool-agent

# A first weighing captured through the ticket service into Chromium's IndexedDB holding 10,000 tickets,
# and queues of PUSH_SIZES tickets pushed to the fake cloud on loopback (three runs of each).
PUSH_SIZES ?= 1000 10000
bench-ui:
	cd $(UI) && npm run bench
	cd $(UI) && npm run bench:push -- $(PUSH_SIZES)

# The desktop program's cold start to its login page drawn, beside a blank page in the same WebKitGTK, in
# the CI preset's optimised test build (release builds run no probe); medians of BENCH_RUNS starts.
BENCH_RUNS ?= 9
bench-start: deps ui-build
	cmake --preset ci
	cmake --build --preset ci -j $(JOBS) --target velmora-baskool desktop_blank_page
	desktop/tests/window/own_network.sh desktop/tests/commands/with-keyring.sh node desktop/bench/start_bench.mjs \
	  --program build/ci/desktop/velmora-baskool --blank build/ci/desktop/bench/desktop_blank_page \
	  --runs $(BENCH_RUNS) --out build/ci/bench-start

# An 80 mm roll receipt of a two-weighing ticket drawn into its ESC/POS raster in the real program's
# WebKitGTK, 50 times after 5 warm-up runs: median and p95 (target median 100 ms). Probes run only in
# test builds, so this uses the preset's build (dev unless PRESET says otherwise), not release.
bench-receipt: deps ui-build
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS) --target velmora-baskool
	node desktop/bench/receipt_raster.mjs build/$(PRESET)/desktop/velmora-baskool

# The updater's answer to installing a signed package of 5,000 and of 20,000 one-byte files (the most a
# package may hold) from a loopback https server, with the time per file and the peak memory.
bench-update:
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target desktop_update_bench
	build/release/desktop/bench/desktop_update_bench

# The agent's parsers under libFuzzer with ASan and UBSan (clang-14), each for FUZZ_SECONDS, FUZZ_JOBS at a
# time; any crash, leak or sanitizer report fails.
FUZZ_SECONDS ?= 60
fuzz:
	scripts/install-deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(JOBS) scripts/fuzz

# The agent's CPU and memory over 60 s with the indicator simulator at 10 Hz and "/live" polled 4 times a
# second, as on an operator's PC all day.
bench-day:
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target kesto-baskool-agent
	agent/bench/day_load.sh build/release/agent/main/kesto-baskool-agent 60

# The whole workstation: the fake accounting server with its seeded companies and users, the indicator and
# camera simulators, and the demo build of the desktop program, which starts the agent; see the README.
demo:
	scripts/install-deps
	scripts/demo

clean:
	rm -rf build

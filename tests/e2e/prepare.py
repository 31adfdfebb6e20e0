"""Sets up the run directory: the client copies beside the test configuration, an empty log."""
import sys

from e2e import Env

missing = Env(sys.argv[1]).prepare()
if missing:
    print("missing clients (run scripts/setup): " + " ".join(missing))
    sys.exit(1)
print("clients ready")

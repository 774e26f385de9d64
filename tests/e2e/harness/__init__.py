"""What the end-to-end walks and the desktop benchmarks share, in three parts: processes, the
demo service and the app (service), the app's controls over AT-SPI and the window under X
(accessibility), and the analysis of the recorded sound (audio). The first two are also reached
as harness.NAME."""
from .accessibility import *  # noqa: F401,F403
from .service import *  # noqa: F401,F403

# The psutil peer for the monitoring-cost benchmark: the machine-wide CPU
# usage every 0.2 s, as a user would write it in Python.
import time

import psutil

psutil.cpu_percent(interval=None)
while True:
    time.sleep(0.2)
    print(f"CPU {psutil.cpu_percent(interval=None)}%", flush=True)

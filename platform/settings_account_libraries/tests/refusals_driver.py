# Pairing refusals with an agent that dismisses every request: invalid hosts, a dismissed
# approval that leaves the candidate waiting, and a new start that ends the waiting pairing.
import threading

import phone

for host in ["", "a/b", "x" * 256]:
    print("host", repr(host[:4]), ask("start " + host))
first = phone.decode(ask("start [fe80::1%lo]")[5:])
print("zone", first["host"])
device = phone.Phone(first)
answer = {}
waiting = threading.Thread(target=lambda: answer.update(raw=phone.exchange(first, device.request(device.proof()))))
waiting.start()
print("candidate", ask("wait 2"))
print("approve", ask("approve"))
print("after", ask("status"))
second = phone.decode(ask("start 127.0.0.1")[5:])
waiting.join(30)
print("first-phone", repr(answer.get("raw")), second["token"] != first["token"])
print("restarted", ask("status"))

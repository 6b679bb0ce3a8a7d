# Revealing a saved password as the desktop user: the owner's answer decides.
saved = ask("save Mail me s3cret-pw")
print("saved", saved.split(" ")[0])
print("reveal", ask("reveal " + saved.split(" ")[1]))
print("unknown", ask("reveal 67e55044-10b1-426f-9247-bb680e5fe0c8"))
